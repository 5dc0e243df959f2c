// CSystemdServiceControl: the service under systemd: the unit file "pvx_service.service" and
// systemctl run with fixed argument lists.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/ServiceControl.h"

namespace Platform {

struct SSystemdConfig {
  std::string systemctl = "systemctl";        // the program run (looked up in PATH)
  std::string unitDir = "/etc/systemd/system";
  // Offline: an image root (systemctl --root=DIR). Start, Stop and QueryState are then refused
  // (ENOTSUP) and no daemon-reload is run; enable and disable work on the image.
  std::string root;
  std::chrono::milliseconds wait{std::chrono::seconds(330)};  // bound on each systemctl run
};

// The systemd configuration for an image root: units in <root>/etc/systemd/system.
SSystemdConfig OfflineSystemdConfig(const std::string& root);

class CSystemdServiceControl : public CServiceControl {
 public:
  explicit CSystemdServiceControl(SSystemdConfig config = {});

  Result Install(const std::string& programPath) override;
  Result SetProgramPath(const std::string& programPath) override;
  Result Remove() override;
  Result Start() override;
  Result Stop() override;
  Result SetStartType(EStartType type) override;
  EServiceState QueryState() override;
  std::string BackEndName() const override { return "systemd"; }

  std::string UnitPath() const;

 private:
  struct SRun {
    Result result;
    int exitCode = -1;
    std::string output;
  };
  // systemctl [--root=DIR] <verb> pvx_service.service
  SRun Systemctl(const std::string& verb, bool quiet = false);
  Result WriteUnit(const std::string& programPath);
  Result Reload();
  bool Installed() const;

  const SSystemdConfig config_;
};

}  // namespace Platform
