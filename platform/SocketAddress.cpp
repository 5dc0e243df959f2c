// Socket addresses: family checks, numeric text and resolution.
#include "platform/SocketAddress.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace Platform {

// Copies the stored bytes into a zeroed sockaddr_storage and reads its family field from there;
// fewer stored bytes than a family field holds answers 0.
int SocketAddress::Family() const {
  if (length < sizeof(sa_family_t)) {
    return 0;
  }
  sockaddr_storage storage{};
  std::memcpy(&storage, bytes.data(), std::min<size_t>(length, sizeof(storage)));
  return storage.ss_family;
}

// The length test matters beyond the family: the methods below copy a full sockaddr_in out of the
// bytes once this holds.
bool SocketAddress::IsIpv4() const { return Family() == AF_INET && length >= sizeof(sockaddr_in); }

bool SocketAddress::IsIpv6() const {
  return Family() == AF_INET6 && length >= sizeof(sockaddr_in6);
}

// Each side is copied into a zeroed struct and only the address and port are compared, so
// sin6_flowinfo and sin6_scope_id are ignored: two link-local IPv6 addresses that differ only in
// scope id count as the same end point. Mixed or non-IP families reach the final false.
bool SocketAddress::SameEndpoint(const SocketAddress& other) const {
  if (IsIpv4() && other.IsIpv4()) {
    sockaddr_in a{};
    sockaddr_in b{};
    std::memcpy(&a, bytes.data(), sizeof(a));
    std::memcpy(&b, other.bytes.data(), sizeof(b));
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
  }
  if (IsIpv6() && other.IsIpv6()) {
    sockaddr_in6 a{};
    sockaddr_in6 b{};
    std::memcpy(&a, bytes.data(), sizeof(a));
    std::memcpy(&b, other.bytes.data(), sizeof(b));
    return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof(a.sin6_addr)) == 0 &&
           a.sin6_port == b.sin6_port;
  }
  return false;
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
  // NI_NUMERICHOST makes getnameinfo format the address without any reverse lookup; an unset
  // address never reaches it.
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
    // The port is stored in network order; ntohs turns bytes 0x1F 0x90 into 8080.
    return ntohs(in.sin_port);
  }
  if (Family() == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, bytes.data(), sizeof(in6));
    return ntohs(in6.sin6_port);
  }
  return 0;
}

std::vector<SocketAddress> ResolveAddresses(const std::string& host, uint16_t port, int kind,
                                            bool numericOnly, int* resolverError) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Any kind other than 2 asks for stream sockets. AI_NUMERICSERV fits because the service is
  // always the port's decimal text, so no services database is consulted.
  hints.ai_socktype = kind == 2 ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // Written even on success (0), so the caller can tell a resolver failure from an answer with no
  // IP addresses.
  if (resolverError != nullptr) *resolverError = gai;
  std::vector<SocketAddress> addresses;
  if (gai != 0) return addresses;
  // Entries of other families or too long for the fixed store are skipped, so an empty vector can
  // come back with a resolver code of 0.
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) &&
        ai->ai_addrlen <= sizeof(SocketAddress::bytes)) {
      SocketAddress address;
      std::memcpy(address.bytes.data(), ai->ai_addr, ai->ai_addrlen);
      address.length = ai->ai_addrlen;
      addresses.push_back(address);
    }
  }
  // Reached only when getaddrinfo returned 0, the one case in which it hands back a list to free.
  freeaddrinfo(list);
  return addresses;
}

std::optional<SocketAddress> ResolveAddress(const std::string& host, uint16_t port, int kind,
                                            bool numericOnly) {
  const std::vector<SocketAddress> addresses = ResolveAddresses(host, port, kind, numericOnly);
  // An empty result covers both a resolver failure and no usable address; the resolver's code is
  // dropped here.
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

}  // namespace Platform
