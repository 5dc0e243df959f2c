// OneShotSend: resolve, bounded connect, bounded whole send, close.
#include "platform/OneShotSend.h"

#include <cerrno>

#include "platform/Outgoing.h"
#include "platform/Socket.h"

namespace Platform {

Result SendOnceOverTcp(const std::string& host, uint16_t port, const std::string& text,
                       std::chrono::milliseconds timeout) {
  if (host.empty()) return Result::FromErrno(EDESTADDRREQ, "send to " + host);
  IgnoreSigpipe();
  const ResolvedAddresses resolved = ResolveAll(host, port, 1);
  if (resolved.error != 0) return Result::FromErrno(resolved.error, "resolve " + host);
  // The same budget bounds each connect attempt and then the send, so with several addresses the
  // whole call can take several times the timeout.
  const int waitMs = static_cast<int>(timeout.count());
  Connected connected;
  // Each address is tried in turn; connected keeps the last attempt, so its error is the one
  // reported when none succeeds.
  for (const auto& address : resolved.addresses) {
    connected = ConnectTcpWithin(address, waitMs, -1);
    if (connected.socket) break;
  }
  if (!connected.socket) {
    return Result::FromErrno(connected.error != 0 ? connected.error : EHOSTUNREACH, "connect to " + host);
  }
  const SendOutcome sent =
      SendAll(*connected.socket, reinterpret_cast<const uint8_t*>(text.data()), text.size(), waitMs);
  // Success needs every byte sent; a partial send without an errno means the time ran out, hence
  // ETIMEDOUT.
  if (sent.sent == text.size()) return Result::Ok();
  return Result::FromErrno(sent.error != 0 ? sent.error : ETIMEDOUT, "send to " + host);
}

}  // namespace Platform
