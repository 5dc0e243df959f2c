// Where Pontivar keeps its state, sockets, ports and plug-ins: fixed defaults, each overridable by
// an environment variable so that tests and the embedded run never touch the system folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// Every function reads the environment at each call (cheap; no caching, so a test may set the
// variables before it makes its objects). An empty variable counts as unset. Any thread.

// The service's state folder: $PVX_STATE_DIR, default /var/lib/pvx.
std::string StateDir();
// The service key store's root folder: <state>/registry.
std::string ServiceStoreDir();
// The front end's key store folder: $PVX_USER_DIR, else $XDG_CONFIG_HOME/pontivar, else
// $HOME/.config/pontivar (relative names in XDG_CONFIG_HOME are ignored, as the XDG rules say).
std::string UserStoreDir();
// The runtime folder for sockets, the lock file and the update counter: $PVX_RUNTIME_DIR,
// default /run/pvx.
std::string RuntimeDir();
// The control socket <run>/PVX_PIPE6 and the log socket <run>/PVX_PIPE_LOG.
std::string ControlPipePath();
std::string LogPipePath();
// The single-instance lock <run>/pontivar-6.0.lock and the update counter <run>/update-seq.
std::string InstanceLockPath();
std::string UpdateSeqPath();
// Real serial ports are <dev>/N: $PVX_DEV_DIR, default /dev.
std::string DevDir();
// Virtual ports' symlinks live in $PVX_VPORT_DIR, default /dev/pvx.
std::string VportDir();
// Security and updater plug-ins: $PVX_PLUGIN_DIR, default /usr/lib/pvx/plugins.
std::string PluginDir();
// The mirror-request TCP port: $PVX_MIRROR_PORT when it is a number 1..65535, default 20560.
uint16_t MirrorPort();
// The pause after each stored connection loaded at start, in ms: $PVX_LOAD_PAUSE_MS when it is a
// number up to 60000, else nullopt (the service's own pause applies). For tests.
std::optional<uint32_t> LoadPauseOverride();
// How long a stop of the service waits for its connections to deliver what they took, in ms:
// $PVX_STOP_DRAIN_MS when it is a number up to 60000, else nullopt (the service's own bound
// applies). For tests.
std::optional<uint32_t> StopDrainOverride();
// How long a network peer may take no byte while bytes wait for it before it is dropped:
// $PVX_SEND_PATIENCE_MS when it is a number 1..2147483647, default 30000 ms.
int SendPatienceMs();
// For tests only: $PVX_TEST_RENAME_KILL_AT when it is a number 1..1000, the step of a connection's
// rename in the store after which the service kills itself (see KillAtStep); else nullopt.
std::optional<uint32_t> RenameKillStep();
// How long a control socket client may stall before it gives its place up, in ms, each a number
// 1..2147483647 or nullopt (the service's own limit applies): silence between messages
// ($PVX_CONTROL_IDLE_MS), a message begun and not finished ($PVX_CONTROL_MESSAGE_MS), a reply not
// taken ($PVX_CONTROL_REPLY_MS). For tests.
std::optional<int> ControlIdleOverride();
std::optional<int> ControlMessageOverride();
std::optional<int> ControlReplyOverride();

}  // namespace Platform
