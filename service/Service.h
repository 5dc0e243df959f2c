// The service's two ways of running: under the service manager (systemd, Type=notify) and "run"
// in a console.
#pragma once

#include <functional>
#include <memory>

#include "service/Manager.h"

// The manager's configuration for this process: the real connection factory, the service key
// store, the option store, and the paths of the environment (Platform::Paths).
SManagerConfig MakeServiceManagerConfig();

struct SServiceHooks {
  std::function<std::unique_ptr<CManager>()> makeManager;  // a manager, not started
  std::function<int()> waitForStop;                        // returns when the service must stop
  std::function<void()> wakeStopWait;                      // makes waitForStop return (start failed)
};

// Hooks of the real process: MakeServiceManagerConfig and the stop signals.
SServiceHooks DefaultServiceHooks();

// Service mode. Without a service manager (no NOTIFY_SOCKET) returns 1 at once, logging nothing.
// Otherwise: "Service is starting", the manager, "Service is running", its Start; READY=1 when it
// started, else the reason on stderr and in the status, and exit code 1; on the stop signal
// "Services is being stopped", STOPPING=1 with more time asked for, the manager's Stop, the
// options saved, "Service is stopped"; 0. A manager that throws while it is made or started gives
// "Start service is broken: <reason>" and exit code 1. The stop signal is taken from before the
// start: one that comes while stored connections load ends the loading (the manager's
// CancelLoading) and the service stops without reporting READY.
int RunServiceMode(const SServiceHooks& hooks);

// Console mode ("run"): the manager runs until SIGINT, SIGTERM or SIGHUP, then stops cleanly (0);
// a signal during the start ends the loading of stored connections as in service mode. A start
// that fails prints the reason to stderr and gives 1.
int RunConsoleMode(const SServiceHooks& hooks);
