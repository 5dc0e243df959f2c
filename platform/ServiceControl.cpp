// MakeServiceControl: the back end chosen from PVX_SCM and whether systemd runs this machine.
#include "platform/ServiceControl.h"

#include <cstdlib>
#include <string_view>

#include "platform/ProcessServiceControl.h"
#include "platform/SystemdServiceControl.h"
#include "platform/TextFile.h"

namespace Platform {

std::unique_ptr<CServiceControl> MakeServiceControl() {
  const char* forced = std::getenv("PVX_SCM");
  const std::string_view choice = forced ? forced : "";
  if (choice == "systemd") return std::make_unique<CSystemdServiceControl>();
  if (choice == "process") return std::make_unique<CProcessServiceControl>();
  // systemd's own test for "booted with systemd".
  if (FileExists("/run/systemd/system")) return std::make_unique<CSystemdServiceControl>();
  return std::make_unique<CProcessServiceControl>();
}

}  // namespace Platform
