// OneShotReceiver: a listening socket from the platform layer, one accept, one read to the end.
#include "OneShotReceiver.h"

#include <array>

#include "LoopbackPeers.h"
#include "platform/Poll.h"
#include "platform/Socket.h"

namespace TestPeers {

struct OneShotReceiver::Impl {
  Platform::SocketPtr listener;
  uint16_t port = 0;
};

OneShotReceiver::OneShotReceiver() : impl_(std::make_unique<Impl>()) {
  // Port 0 gives each family its own port, so only the IPv4 socket is used.
  auto sockets = Platform::ListenAll(Platform::IpSocketKind::Tcp, 0, 4);
  impl_->listener = sockets.v4;
  if (impl_->listener) impl_->port = Platform::LocalAddress(*impl_->listener).Port();
}

OneShotReceiver::~OneShotReceiver() = default;

uint16_t OneShotReceiver::Port() const { return impl_->port; }

std::optional<std::string> OneShotReceiver::Receive(int timeoutMs) {
  if (!impl_->listener) return std::nullopt;
  std::array<Platform::PollItem, 1> items{Platform::PollItem{impl_->listener->Fd(), true, false}};
  if (Platform::Poll(items, timeoutMs) <= 0) return std::nullopt;
  const Platform::Accepted accepted = Platform::Accept(*impl_->listener);
  if (!accepted.socket) return std::nullopt;
  return ReadFor(*accepted.socket, 1u << 20, timeoutMs);
}

}  // namespace TestPeers
