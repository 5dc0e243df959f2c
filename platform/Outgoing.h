// Outgoing: name resolution for outgoing connections, and a TCP connect bounded in time that a
// stop descriptor can cut short.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace Platform {

// Every address of host and port for a stream (kind 1) or datagram (kind 2) socket, in the order
// the resolver gives them (getaddrinfo, thread-safe). error is 0 with at least one address, else
// an errno: EHOSTUNREACH when the name does not resolve, EAGAIN for a temporary resolver failure,
// or the system's errno.
struct ResolvedAddresses {
  std::vector<SocketAddress> addresses;
  int error = 0;
};
ResolvedAddresses ResolveAll(const std::string& host, uint16_t port, int kind);

// A strict dotted-quad IPv4 text ("10.0.0.5") as an address in network byte order.
std::optional<uint32_t> ParseDottedIpv4(const std::string& text);

// A dotted-quad text, or the first IPv4 address the name resolves to, in network byte order;
// 0 when neither.
uint32_t ResolveIpv4(const std::string& name);

// The dotted-quad text of an IPv4 address given in network byte order.
std::string Ipv4Text(uint32_t networkOrder);

// An IPv6 address's 16 bytes, in network byte order.
using Ipv6Bytes = std::array<uint8_t, 16>;

// A literal IPv6 text ("::1", "fe80::1", also in brackets "[::1]") as its bytes; nothing for any
// other text (names and IPv4 texts included).
std::optional<Ipv6Bytes> ParseIpv6(const std::string& text);

// A literal IPv6 text, or the first IPv6 address the name resolves to; nothing when neither.
std::optional<Ipv6Bytes> ResolveIpv6(const std::string& name);

// The compressed text of an IPv6 address ("::1"), without brackets.
std::string Ipv6Text(const Ipv6Bytes& address);

// A TCP connect to one address that waits at most timeoutMs and returns at once, with ECANCELED,
// when stopFd (if not negative) becomes readable. On success the socket is connected and in
// blocking mode; otherwise error is the errno (ETIMEDOUT when the time ran out).
Connected ConnectTcpWithin(const SocketAddress& to, int timeoutMs, int stopFd);

}  // namespace Platform
