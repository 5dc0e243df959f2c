// HeldPort: binding a TCP port at once (on loopback or on every address) and listening on it later.
#include "HeldPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace TestPeers {

namespace {

// A bound, non-blocking TCP socket on 127.0.0.1:port (0: any free port); null on failure.
Platform::SocketPtr BindLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  Platform::SocketPtr socket(new Platform::Socket(fd));
  // As the listener of the product: binding again right after a listener with connections closed.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return nullptr;
  return socket;
}

uint16_t BoundPort(const Platform::Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// A bound TCP socket with SO_REUSEADDR (IPv6-only for IPv6); null with errno set on failure.
Platform::SocketPtr BindReusable(const sockaddr* address, socklen_t length) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  Platform::SocketPtr socket(new Platform::Socket(fd));
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return nullptr;
  if (address->sa_family == AF_INET6 &&
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) {
    return nullptr;
  }
  if (::bind(fd, address, length) != 0) {
    const int error = errno;
    socket.reset();  // closes
    errno = error;
    return nullptr;
  }
  return socket;
}

}  // namespace

HeldPort::HeldPort() : held_(BindLoopback(0)) {
  if (held_) port_ = BoundPort(*held_);
}

Platform::SocketPtr HeldPort::Listen(int backlog) {
  if (!held_ && !Hold()) return nullptr;
  if (::listen(held_->Fd(), backlog) != 0) return nullptr;
  return std::move(held_);
}

bool HeldPort::Hold() {
  if (held_) return true;
  if (port_ == 0) return false;
  held_ = BindLoopback(port_);
  return held_ != nullptr;
}

HeldEverywhere HoldEverywhere() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    HeldEverywhere held;
    Platform::SocketPtr v4 = BindReusable(reinterpret_cast<const sockaddr*>(&any4), sizeof(any4));
    if (!v4) return {};
    held.port = BoundPort(*v4);
    held.sockets.push_back(std::move(v4));
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(held.port);
    Platform::SocketPtr v6 = BindReusable(reinterpret_cast<const sockaddr*>(&any6), sizeof(any6));
    if (v6) {
      held.sockets.push_back(std::move(v6));
    } else if (errno == EADDRINUSE) {
      continue;  // taken on IPv6: another one
    }  // otherwise the system has no IPv6
    return held;
  }
  return {};
}

}  // namespace TestPeers
