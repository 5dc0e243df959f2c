// Notifications to the service manager through libsystemd's sd_notify.
#include "platform/ServiceNotify.h"

#include <cstdlib>
#include <string>

#include <systemd/sd-daemon.h>

namespace Platform {

bool ServiceManagerPresent() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

Result NotifyServiceManager(std::string_view state) {
  // sd_notify needs a NUL-terminated string, which a string_view does not promise, hence the copy.
  const std::string text(state);
  const int rc = ::sd_notify(0, text.c_str());
  // sd_notify gives a negative errno on failure and 0 when there is no notification socket; both
  // become failures.
  if (rc < 0) return Result::FromErrno(-rc, "sd_notify");
  if (rc == 0) return Result::Fail("sd_notify: no service manager");
  return Result::Ok();
}

Result ExtendServiceTimeout(uint64_t microseconds) {
  return NotifyServiceManager("EXTEND_TIMEOUT_USEC=" + std::to_string(microseconds));
}

}  // namespace Platform
