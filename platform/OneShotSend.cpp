// OneShotSend: resolve, bounded connect, bounded whole send, close.
#include "platform/OneShotSend.h"

#include <cerrno>

#include "platform/Outgoing.h"
#include "platform/Socket.h"

namespace Platform {

int SendOnceOverTcp(const std::string& host, uint16_t port, const std::string& text, std::chrono::milliseconds timeout) {
  if (host.empty()) return EDESTADDRREQ;
  IgnoreSigpipe();
  const ResolvedAddresses resolved = ResolveAll(host, port, 1);
  if (resolved.error != 0) return resolved.error;
  const int waitMs = static_cast<int>(timeout.count());
  Connected connected;
  for (const auto& address : resolved.addresses) {
    connected = ConnectTcpWithin(address, waitMs, -1);
    if (connected.socket) break;
  }
  if (!connected.socket) return connected.error != 0 ? connected.error : EHOSTUNREACH;
  const SendOutcome sent =
      SendAll(*connected.socket, reinterpret_cast<const uint8_t*>(text.data()), text.size(), waitMs);
  if (sent.sent == text.size()) return 0;
  return sent.error != 0 ? sent.error : ETIMEDOUT;
}

}  // namespace Platform
