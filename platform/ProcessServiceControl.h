// CProcessServiceControl: the service without a service manager: `pvx_serv run` started detached,
// found again through its pid file, stopped with SIGTERM.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/ServiceControl.h"

namespace Platform {

// Installing records the program path and start type in <state>/pvx_service.conf ("path=..." and
// "start=demand|auto" lines); the running service's process id is in <run>/pvx_service.pid. A pid
// counts only while /proc shows that process running "<recorded path> run", so a stale pid file or
// a reused id is never signalled. Nothing starts an Auto service at boot: this back end keeps the
// start type only as a record.
struct SProcessConfig {
  std::string stateDir;  // default: Platform::StateDir()
  std::string runDir;    // default: Platform::RuntimeDir()
  std::chrono::milliseconds stopWait{std::chrono::seconds(30)};
};

class CProcessServiceControl : public CServiceControl {
 public:
  explicit CProcessServiceControl(SProcessConfig config = {});

  Result Install(const std::string& programPath) override;
  Result SetProgramPath(const std::string& programPath) override;
  Result Remove() override;
  Result Start() override;
  Result Stop() override;
  Result SetStartType(EStartType type) override;
  EServiceState QueryState() override;
  std::string BackEndName() const override { return "process"; }

  std::string ConfigPath() const;
  std::string PidPath() const;

 private:
  struct SRecord {
    std::string path;
    EStartType start = EStartType::Demand;
  };
  std::optional<SRecord> ReadRecord() const;
  Result WriteRecord(const SRecord& record) const;
  // The running service's pid, when the pid file (the decimal pid and a line end) names a live
  // `<path> run`; a file that holds anything else names none.
  std::optional<int> RunningPid(const SRecord& record) const;

  SProcessConfig config_;
};

}  // namespace Platform
