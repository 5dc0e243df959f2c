// ServiceAccess: who the service trusts and who trusts the service: the group "pvx" that may use
// its sockets and read its log, and the check its clients make on the process serving the control
// socket before they send anything to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace Platform {

// The id of the group "pvx", or nullopt when the system has no such group. Any thread.
std::optional<uint32_t> ServiceGroup();

// The service's user is the owner of the folder that holds the socket (the runtime folder, which
// the service makes); root is always trusted. Ok when peerUid is one of them. Otherwise fails with
// EPERM and a message naming the socket and both users, for the client to show; also when the
// folder cannot be examined. Any thread.
Result CheckServiceUser(uint32_t peerUid, const std::string& socketPath);

}  // namespace Platform
