// Outgoing: every address of a host, strict IPv4 texts, a non-blocking connect with a
// deadline and a stop descriptor, and MSG_PEEK reads.
#include "platform/Outgoing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Poll.h"

namespace Platform {

namespace {

int ResolverErrno(int gai) {
  // EAI_SYSTEM leaves its cause in errno, with EIO when errno is 0; every code not listed, such as
  // an unknown name or a permanent failure, becomes EHOSTUNREACH.
  switch (gai) {
    case EAI_SYSTEM:
      return errno != 0 ? errno : EIO;
    case EAI_AGAIN:
      return EAGAIN;
    case EAI_MEMORY:
      return ENOMEM;
    default:
      return EHOSTUNREACH;
  }
}

}  // namespace

// Turns a nonzero resolver code into an errno, so that error 0 always means at least one address
// came back; a lookup that succeeds with an empty list also reports EHOSTUNREACH.
ResolvedAddresses ResolveAll(const std::string& host, uint16_t port, int kind) {
  ResolvedAddresses result;
  int gai = 0;
  result.addresses = ResolveAddresses(host, port, kind, false, &gai);
  if (gai != 0) {
    result.error = ResolverErrno(gai);
  } else if (result.addresses.empty()) {
    result.error = EHOSTUNREACH;
  }
  return result;
}

std::optional<uint32_t> ParseDottedIpv4(const std::string& text) {
  in_addr address{};
  // inet_pton with AF_INET takes only four decimal parts, so "10.5", octal or hex forms and names
  // fail here and go to the resolver in ResolveIpv4.
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
    return std::nullopt;
  }
  return address.s_addr;
}

uint32_t ResolveIpv4(const std::string& name) {
  if (const std::optional<uint32_t> dotted = ParseDottedIpv4(name)) {
    return *dotted;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) {
    return 0;
  }
  uint32_t found = 0;
  // Stops at the first IPv4 entry; the length check keeps the memcpy inside the entry's address.
  for (addrinfo* ai = list; ai != nullptr && found == 0; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in{};
      std::memcpy(&in, ai->ai_addr, sizeof(in));
      found = in.sin_addr.s_addr;
    }
  }
  freeaddrinfo(list);
  return found;
}

std::string Ipv4Text(uint32_t networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  // The zeroed buffer of INET_ADDRSTRLEN bytes always holds a dotted quad, and it yields an empty
  // string if inet_ntop fails.
  std::array<char, INET_ADDRSTRLEN> text{};
  inet_ntop(AF_INET, &address, text.data(), text.size());
  return text.data();
}

std::optional<Ipv6Bytes> ParseIpv6(const std::string& text) {
  std::string inner = text;
  // Brackets are removed only as a pair: "[::1]" becomes "::1", while "[::1" is passed on as it
  // stands and fails, and "[]" leaves an empty text that fails too.
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']') {
    inner = inner.substr(1, inner.size() - 2);
  }
  in6_addr address{};
  if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) {
    return std::nullopt;
  }
  Ipv6Bytes bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

std::optional<Ipv6Bytes> ResolveIpv6(const std::string& name) {
  if (std::optional<Ipv6Bytes> literal = ParseIpv6(name)) {
    return literal;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) {
    return std::nullopt;
  }
  std::optional<Ipv6Bytes> found;
  // Takes the first IPv6 entry, checked for length as in ResolveIpv4.
  for (addrinfo* ai = list; ai != nullptr && !found; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in{};
      std::memcpy(&in, ai->ai_addr, sizeof(in));
      Ipv6Bytes bytes{};
      std::memcpy(bytes.data(), &in.sin6_addr, bytes.size());
      found = bytes;
    }
  }
  freeaddrinfo(list);
  return found;
}

std::string Ipv6Text(const Ipv6Bytes& address) {
  in6_addr in{};
  std::memcpy(&in, address.data(), address.size());
  std::array<char, INET6_ADDRSTRLEN> text{};
  inet_ntop(AF_INET6, &in, text.data(), text.size());
  return text.data();
}

Connected ConnectTcpWithin(const SocketAddress& to, int timeoutMs, int stopFd) {
  using Clock = std::chrono::steady_clock;
  Connected result;
  const int fd = socket(to.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  SocketPtr held(new Socket(fd));  // closes the descriptor on every failure below
  // EINTR counts as in progress because an interrupted connect goes on in the background, so the
  // wait below still sees its outcome.
  if (connect(fd, reinterpret_cast<const sockaddr*>(to.bytes.data()), to.length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      result.error = errno;
      return result;
    }
    // A negative timeout counts as 0: the deadline is now, so a connect still in progress ends at
    // once with ETIMEDOUT.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      // Rounding up keeps 0.4 ms left as a 1 ms wait; rounding down would give 0 and end the
      // connect before its deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        result.error = ETIMEDOUT;
        return result;
      }
      std::array<PollItem, 2> items{PollItem{fd, false, true}, PollItem{stopFd, true, false}};
      // Poll gives 0 both on a time-out and on a signal, so the loop recomputes the time left and
      // either waits again or reports ETIMEDOUT. A negative stopFd is left out of the poll.
      const int ready = Poll(items, static_cast<int>(left.count()));
      if (ready < 0) {
        result.error = -ready;
        return result;
      }
      // Checked before the socket, so a stop wins even when the connect finished in the same wait.
      if (items[1].readable) {
        result.error = ECANCELED;
        return result;
      }
      if (items[0].writable || items[0].failed) {
        break;
      }
    }
    // Writable only means the attempt ended; SO_ERROR tells whether it succeeded, for example
    // ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
    }
    if (error != 0) {
      result.error = error;
      return result;
    }
  }
  // Clears O_NONBLOCK so the socket is handed back in blocking mode, as the header promises.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    result.error = errno;
    return result;
  }
  result.socket = std::move(held);
  return result;
}

}  // namespace Platform
