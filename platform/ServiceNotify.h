// Notifications to the service manager (systemd, Type=notify): ready, stopping, more time.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Result.h"

namespace Platform {

// True when the process was started by a service manager that takes notifications (NOTIFY_SOCKET
// is set and not empty).
bool ServiceManagerPresent();

// Sends one notification text ("READY=1", "STOPPING=1", ...) to NOTIFY_SOCKET. Fails when no
// service manager listens or the send fails. Any thread.
Result NotifyServiceManager(std::string_view state);

// Asks the service manager for `microseconds` more before it gives up on a start or a stop.
Result ExtendServiceTimeout(uint64_t microseconds);

}  // namespace Platform
