// SocketAddress: a socket address of any family in a fixed 128-byte store, and its text forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// A plain value: the address bytes exactly as the system gives and takes them, and their length
// (0 when unset). Copyable; no OS header needed by its users.
struct SocketAddress {
  alignas(8) std::array<uint8_t, 128> bytes{};
  uint32_t length = 0;

  bool IsSet() const { return length != 0; }
  int Family() const;               // AF_INET, AF_INET6, or 0 when unset
  bool IsIpv4() const;              // an IPv4 address
  bool IsIpv6() const;              // an IPv6 address
  bool IsIpv4Broadcast() const;     // an IPv4 address whose last byte is 255
  // The same end point: same family, same address (4 or 16 bytes) and same port. An IPv4-mapped
  // IPv6 address never equals an IPv4 one.
  bool SameEndpoint(const SocketAddress& other) const;
  std::string HostText() const;     // numeric host ("127.0.0.1", "::1"); "<unknown>" on failure
  uint16_t Port() const;            // 0 when unset or not an IP address
  void Clear() { length = 0; }
};

// Every IPv4 and IPv6 address the resolver gives for a host text and port with the given socket
// kind (1 stream, 2 datagram), in the resolver's order; numericOnly refuses names that need a
// resolver. The resolver's code (0 when it answered) goes to *resolverError when given.
std::vector<SocketAddress> ResolveAddresses(const std::string& host, uint16_t port, int kind,
                                            bool numericOnly, int* resolverError = nullptr);

// Resolves a host text and port for the given socket kind (1 stream, 2 datagram) to its first
// address; numericOnly refuses names that need a resolver. Nothing when it does not resolve.
std::optional<SocketAddress> ResolveAddress(const std::string& host, uint16_t port, int kind,
                                            bool numericOnly);

}  // namespace Platform
