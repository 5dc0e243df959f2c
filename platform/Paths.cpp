// Where Pontivar keeps its state, sockets, ports and plug-ins.
#include "platform/Paths.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/WholeNumber.h"

namespace Platform {
namespace {

std::string Env(const char* name) {
  // An unset variable and an empty one both give an empty string, so EnvOr falls back to its
  // default for either.
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string EnvOr(const char* name, const char* fallback) {
  std::string value = Env(name);
  return value.empty() ? std::string(fallback) : value;
}

// The variable as a whole decimal number within [min, max]; nullopt when unset or anything else.
std::optional<int64_t> EnvNumber(const char* name, int64_t min, int64_t max) {
  const std::string text = Env(name);
  // Any text WholeNumber rejects, such as "", "12ms" or " 5", gives nullopt just as a number out
  // of range does.
  const std::optional<int64_t> value = Platform::WholeNumber<int64_t>(text);
  if (!value || *value < min || *value > max) return std::nullopt;
  return value;
}

}  // namespace

std::string StateDir() { return EnvOr("PVX_STATE_DIR", "/var/lib/pvx"); }
std::string ServiceStoreDir() { return StateDir() + "/registry"; }

std::string UserStoreDir() {
  std::string dir = Env("PVX_USER_DIR");
  if (!dir.empty()) return dir;
  dir = Env("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used. When HOME is unset too, the result is
  // "/.config/pontivar".
  if (dir.empty() || dir.front() != '/') {
    dir = Env("HOME");
    dir.append("/.config");
  }
  dir.append("/pontivar");
  return dir;
}

std::string RuntimeDir() { return EnvOr("PVX_RUNTIME_DIR", "/run/pvx"); }
std::string ControlPipePath() { return RuntimeDir() + "/PVX_PIPE6"; }
std::string LogPipePath() { return RuntimeDir() + "/PVX_PIPE_LOG"; }
std::string InstanceLockPath() { return RuntimeDir() + "/pontivar-6.0.lock"; }
std::string UpdateSeqPath() { return RuntimeDir() + "/update-seq"; }
std::string DevDir() { return EnvOr("PVX_DEV_DIR", "/dev"); }
std::string VportDir() { return EnvOr("PVX_VPORT_DIR", "/dev/pvx"); }
std::string PluginDir() { return EnvOr("PVX_PLUGIN_DIR", "/usr/lib/pvx/plugins"); }

uint16_t MirrorPort() {
  // The range 1..65535 makes the cast lossless; "0", "70000" or "abc" give the default 20560.
  return static_cast<uint16_t>(EnvNumber("PVX_MIRROR_PORT", 1, 65535).value_or(20560));
}

std::optional<uint32_t> LoadPauseOverride() {
  // 0 is accepted here, so a test can ask for no pause at all, which is different from leaving the
  // variable unset.
  const auto value = EnvNumber("PVX_LOAD_PAUSE_MS", 0, 60000);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<uint32_t> StopDrainOverride() {
  const auto value = EnvNumber("PVX_STOP_DRAIN_MS", 0, 60000);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

int SendPatienceMs() {
  // The upper bound INT32_MAX keeps the value within int, and the lower bound 1 means "0" gives
  // the default 30000.
  return static_cast<int>(EnvNumber("PVX_SEND_PATIENCE_MS", 1, INT32_MAX).value_or(30000));
}

std::optional<uint32_t> RenameKillStep() {
  const auto value = EnvNumber("PVX_TEST_RENAME_KILL_AT", 1, 1000);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

namespace {

std::optional<int> Milliseconds(const char* name) {
  // Shared by the three control overrides: a value of 0 or a negative value counts as unset, and
  // the range keeps the cast to int exact.
  const auto value = EnvNumber(name, 1, INT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

std::optional<int> ControlIdleOverride() { return Milliseconds("PVX_CONTROL_IDLE_MS"); }
std::optional<int> ControlMessageOverride() { return Milliseconds("PVX_CONTROL_MESSAGE_MS"); }
std::optional<int> ControlReplyOverride() { return Milliseconds("PVX_CONTROL_REPLY_MS"); }

}  // namespace Platform
