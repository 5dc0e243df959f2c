// CSystemdServiceControl: unit file written atomically, systemctl spawned with fixed arguments.
#include "platform/SystemdServiceControl.h"

#include <cerrno>

#include "platform/RunProgram.h"
#include "platform/ServiceUnit.h"
#include "platform/TextFile.h"

namespace Platform {
namespace {

Result NotInstalled() {
  // The failure every operation reports when the unit file is missing.
  return Result::Fail("The specified service does not exist as an installed service.", ENOENT);
}

std::string Trimmed(const std::string& text) {
  // Only trailing whitespace goes: systemctl's "active\n" becomes "active", and output of only
  // whitespace becomes empty.
  const size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

SSystemdConfig OfflineSystemdConfig(const std::string& root) {
  SSystemdConfig config;
  // Only root and unitDir change; the systemctl program and the wait bound keep their defaults. A
  // non-empty root is what switches the class into offline mode.
  config.root = root;
  config.unitDir = root + "/etc/systemd/system";
  return config;
}

CSystemdServiceControl::CSystemdServiceControl(SSystemdConfig config) : config_(std::move(config)) {}

std::string CSystemdServiceControl::UnitPath() const {
  return config_.unitDir + "/" + std::string(kServiceUnitName);
}

// Installed means the unit file exists on disk; systemd itself is not asked.
bool CSystemdServiceControl::Installed() const { return FileExists(UnitPath()); }

// The arguments are built as a list for RunProgram; "enable" with root /mnt gives systemctl
// --root=/mnt enable pvx_service.service. daemon-reload takes no unit name.
CSystemdServiceControl::SRun CSystemdServiceControl::Systemctl(const std::string& verb, bool quiet) {
  std::vector<std::string> argv{config_.systemctl};
  if (!config_.root.empty()) argv.push_back("--root=" + config_.root);
  if (quiet) argv.emplace_back("--quiet");
  argv.push_back(verb);
  if (verb != "daemon-reload") argv.emplace_back(kServiceUnitName);
  const SProgramRun program = RunProgram(argv, config_.wait);
  SRun run{program.result, program.exitCode, program.output};
  // Without quiet (the default), a run that exited nonzero becomes an EIO failure whose reason is
  // systemctl's trimmed output, or a generic text when that is empty. The exit code and output
  // stay in the run for callers such as QueryState.
  if (run.result.ok() && run.exitCode != 0 && !quiet) {
    std::string reason = Trimmed(run.output);
    if (reason.empty()) reason = "systemctl " + verb + " exited with " + std::to_string(run.exitCode);
    run.result = Result::Fail(reason, EIO);
  }
  return run;
}

Result CSystemdServiceControl::Reload() {
  // An image root has no running manager to reload, so success is returned without running
  // systemctl.
  if (!config_.root.empty()) return Result::Ok();
  return Systemctl("daemon-reload").result;
}

Result CSystemdServiceControl::WriteUnit(const std::string& programPath) {
  // Each step stops the chain on failure, so a refused path writes nothing; the reload comes last
  // so that systemd reads the new unit text.
  if (auto checked = CheckServicePath(programPath); !checked.ok()) return checked;
  if (auto made = MakeFolders(config_.unitDir); !made.ok()) return made;
  if (auto written = WriteFileAtomic(UnitPath(), ServiceUnitText(programPath), 0644); !written.ok()) {
    return written;
  }
  return Reload();
}

Result CSystemdServiceControl::Install(const std::string& programPath) {
  // Install and SetProgramPath both rewrite through WriteUnit; they differ only in whether the
  // unit may already exist.
  if (Installed()) return Result::Fail("The specified service already exists.", EEXIST);
  return WriteUnit(programPath);
}

Result CSystemdServiceControl::SetProgramPath(const std::string& programPath) {
  if (!Installed()) return NotInstalled();
  return WriteUnit(programPath);
}

Result CSystemdServiceControl::Remove() {
  if (!Installed()) return NotInstalled();
  // Online the service is stopped first, and a failed stop aborts the removal; offline this is
  // skipped because Stop refuses with ENOTSUP. Disable runs while the unit file still exists,
  // before it is deleted.
  if (config_.root.empty()) {
    if (auto stopped = Stop(); !stopped.ok()) return stopped;
  }
  if (auto disabled = Systemctl("disable").result; !disabled.ok()) return disabled;
  if (auto removed = RemoveFile(UnitPath()); !removed.ok()) return removed;
  return Reload();
}

Result CSystemdServiceControl::Start() {
  if (!config_.root.empty()) return Result::Fail("not available on an image root", ENOTSUP);
  if (!Installed()) return NotInstalled();
  // A running service makes Start fail with EALREADY instead of handing the request to systemctl.
  if (QueryState() == EServiceState::Running) {
    return Result::Fail("An instance of the service is already running.", EALREADY);
  }
  return Systemctl("start").result;
}

Result CSystemdServiceControl::Stop() {
  if (!config_.root.empty()) return Result::Fail("not available on an image root", ENOTSUP);
  if (!Installed()) return NotInstalled();
  return Systemctl("stop").result;
}

Result CSystemdServiceControl::SetStartType(EStartType type) {
  if (!Installed()) return NotInstalled();
  // Auto enables; any other start type disables.
  return Systemctl(type == EStartType::Auto ? "enable" : "disable").result;
}

EServiceState CSystemdServiceControl::QueryState() {
  if (!config_.root.empty() || !Installed()) return EServiceState::Unknown;
  const SRun run = Systemctl("is-active", false);
  // is-active exits nonzero for a service that is not active, so the run's result is a failure
  // even then; only a run that never produced an exit code (exitCode below 0) gives Unknown,
  // otherwise the printed state decides.
  if (!run.result.ok() && run.exitCode < 0) return EServiceState::Unknown;
  const std::string state = Trimmed(run.output);
  // "reloading" counts as running and "failed" as stopped; any text not listed gives Unknown.
  if (state == "active" || state == "reloading") return EServiceState::Running;
  if (state == "activating") return EServiceState::StartPending;
  if (state == "deactivating") return EServiceState::StopPending;
  if (state == "inactive" || state == "failed") return EServiceState::Stopped;
  return EServiceState::Unknown;
}

}  // namespace Platform
