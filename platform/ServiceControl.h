// CServiceControl: installs, removes, starts, stops, enables, disables and queries the service
// "pvx_service"; one interface for the console tool and the front end, with a systemd back end and
// a process back end.
#pragma once

#include <memory>
#include <string>

#include "platform/Result.h"

namespace Platform {

// The service manager's state numbers, as the front end reads them.
enum class EServiceState : int {
  Unknown = 0,  // the state could not be read
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
};

// Demand: started only by hand (Start); Auto: also started at boot.
enum class EStartType { Demand, Auto };

// Every operation runs at once on the calling thread and reports failure as a Result whose
// message is the reason a user can read and whose error is an errno value. Errors shared by both
// back ends: EEXIST (Install: already installed), ENOENT (not installed), EALREADY (Start: already
// running), EINVAL (a program path that fails CheckServicePath). One object per action; not shared
// between threads.
class CServiceControl {
 public:
  virtual ~CServiceControl() = default;

  // Registers the service with the program path (absolute, checked), started on demand.
  virtual Result Install(const std::string& programPath) = 0;
  // Changes the program path of the installed service (start type kept).
  virtual Result SetProgramPath(const std::string& programPath) = 0;
  // Stops the service when it runs, then removes its registration.
  virtual Result Remove() = 0;
  // Starts the installed service; does not wait for it to be ready.
  virtual Result Start() = 0;
  // Stops the service and waits (bounded) until it has stopped; a service that does not run is
  // not an error.
  virtual Result Stop() = 0;
  virtual Result SetStartType(EStartType type) = 0;
  virtual EServiceState QueryState() = 0;
  // "systemd" or "process".
  virtual std::string BackEndName() const = 0;
};

// The back end for this machine: PVX_SCM=systemd or PVX_SCM=process forces one; otherwise systemd
// when it is PID 1 (its runtime folder /run/systemd/system exists), else the process back end.
std::unique_ptr<CServiceControl> MakeServiceControl();

}  // namespace Platform
