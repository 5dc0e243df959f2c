// A test authentication plug-in: both ends send a digest of their parameter and accept the peer
// when the digests match. Not a real authenticator (the digest is replayable); it shows that the
// service runs the exchange and refuses a peer that fails it. Variants: PVX_TEST_NO_AUTH lacks
// the export, PVX_TEST_REFUSE refuses every peer.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "engine/security/SecurityPluginApi.h"

namespace {

[[maybe_unused]] constexpr size_t kMessage = 12;  // "PVXA" and an 8-byte digest

[[maybe_unused]] void Digest(const PvxChar16* parameter, uint8_t* message) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the UTF-16 units
  for (const PvxChar16* p = parameter; *p != 0; ++p) {
    hash = (hash ^ static_cast<uint16_t>(*p)) * 1099511628211ull;
  }
  std::memcpy(message, "PVXA", 4);
  for (int i = 0; i < 8; ++i) {
    message[4 + i] = static_cast<uint8_t>(hash >> (8 * i));
  }
}

// Waits without a limit of its own: the service bounds the exchange by shutting the socket down.
[[maybe_unused]] bool Wait(int socket, short events) {
  pollfd item{socket, events, 0};
  return ::poll(&item, 1, -1) >= 0;
}

[[maybe_unused]] bool SendAll(int socket, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!Wait(socket, POLLOUT)) return false;
    } else {
      return false;
    }
  }
  return true;
}

[[maybe_unused]] bool RecvAll(int socket, uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::recv(socket, data, length, MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!Wait(socket, POLLIN)) return false;
    } else {
      return false;  // closed, shut down or failed
    }
  }
  return true;
}

}  // namespace

extern "C" {

#ifndef PVX_TEST_NO_AUTH
__attribute__((visibility("default"))) int BeginConnectionAuth(int socket,
                                                               const PvxChar16* parameter) {
#ifdef PVX_TEST_REFUSE
  (void)socket;
  (void)parameter;
  return 4;
#else
  if (parameter == nullptr || parameter[0] == 0) {
    return 1;  // the service never calls with an empty parameter
  }
  uint8_t mine[kMessage];
  uint8_t theirs[kMessage];
  Digest(parameter, mine);
  if (!SendAll(socket, mine, kMessage) || !RecvAll(socket, theirs, kMessage)) {
    return 2;
  }
  return std::memcmp(mine, theirs, kMessage) == 0 ? 0 : 3;
#endif
}
#endif

}  // extern "C"
