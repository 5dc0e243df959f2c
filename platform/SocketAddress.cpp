// Socket addresses: family checks, numeric text and resolution.
#include "platform/SocketAddress.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace Platform {

int SocketAddress::Family() const {
  if (length < sizeof(sa_family_t)) {
    return 0;
  }
  sockaddr_storage storage{};
  std::memcpy(&storage, bytes.data(), std::min<size_t>(length, sizeof(storage)));
  return storage.ss_family;
}

bool SocketAddress::IsIpv4Broadcast() const {
  if (Family() != AF_INET || length < sizeof(sockaddr_in)) {
    return false;
  }
  sockaddr_in in{};
  std::memcpy(&in, bytes.data(), sizeof(in));
  return (ntohl(in.sin_addr.s_addr) & 0xFFu) == 0xFFu;
}

std::string SocketAddress::HostText() const {
  char host[NI_MAXHOST];
  if (length == 0 ||
      getnameinfo(reinterpret_cast<const sockaddr*>(bytes.data()), length, host, sizeof(host),
                  nullptr, 0, NI_NUMERICHOST) != 0) {
    return "<unknown>";
  }
  return host;
}

uint16_t SocketAddress::Port() const {
  if (Family() == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, bytes.data(), sizeof(in));
    return ntohs(in.sin_port);
  }
  if (Family() == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, bytes.data(), sizeof(in6));
    return ntohs(in6.sin6_port);
  }
  return 0;
}

std::optional<SocketAddress> ResolveAddress(const std::string& host, uint16_t port, int kind,
                                            bool numericOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == 2 ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) {
    return std::nullopt;
  }
  std::optional<SocketAddress> result;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) &&
        ai->ai_addrlen <= sizeof(SocketAddress::bytes)) {
      SocketAddress address;
      std::memcpy(address.bytes.data(), ai->ai_addr, ai->ai_addrlen);
      address.length = ai->ai_addrlen;
      result = address;
      break;
    }
  }
  freeaddrinfo(list);
  return result;
}

}  // namespace Platform
