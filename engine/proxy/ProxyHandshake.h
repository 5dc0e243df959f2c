// ProxyHandshake: the outgoing TCP connect, directly or through a SOCKS4/4a, SOCKS5 or HTTP
// CONNECT proxy, with every byte each exchange sends and checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/proxy/ProxySettings.h"
#include "platform/Socket.h"

namespace ProxyHandshake {

// The codes a failed proxy exchange leaves (the numbers the front end and the logs know).
inline constexpr int kErrorTimeout = 12002;              // no (whole) reply within the wait
inline constexpr int kErrorInvalidOption = 12009;        // settings that cannot go on the wire
inline constexpr int kErrorConnectionReset = 12031;      // SOCKS4: short or refusing reply
inline constexpr int kErrorInvalidProxyRequest = 12033;  // request not sent whole, bad reply
inline constexpr int kErrorProxyUnreachable = 12165;     // proxy down; target name unresolved

// The longest HTTP reply header read before the proxy's answer counts as bad.
inline constexpr size_t kHttpReplyLimit = 8192;

// What an attempt needs besides its target: the waits and a descriptor that, once readable,
// stops the attempt at once with ECANCELED (-1: none).
struct Limits {
  ConnectWaits waits;
  int stopFd = -1;
};

// A connected stream that is ready to carry the peer's bytes (nothing of the peer's has been read
// from it), or no socket and the reason: an errno for a direct connect, ECANCELED when stopped,
// or one of the codes above.
struct Outcome {
  Platform::SocketPtr socket;
  int error = 0;
};

// Resolves host (getaddrinfo, every family) and tries each address in turn, each for at most
// waits.connectMs; the first connection wins. Failure: the resolver's or the last connect's errno.
Outcome ConnectDirect(const std::string& host, uint16_t port, const Limits& limits);

// Each connects to proxy.host:proxy.port and asks it for host:port. Replies are read by their
// exact length (HTTP: up to the blank line, at most kHttpReplyLimit bytes) under one deadline.
// Texts that would not go on the wire unchanged are refused with kErrorInvalidOption before
// anything is sent: a NUL in a SOCKS4 user or name, a SOCKS5 user, password or name over 255
// bytes, an HTTP target with blanks or control characters, a Basic user with ':'.
Outcome ConnectSocks4(const ProxySettings& proxy, const std::string& host, uint16_t port,
                      const Limits& limits);
Outcome ConnectSocks5(const ProxySettings& proxy, const std::string& host, uint16_t port,
                      const Limits& limits);
Outcome ConnectHttp(const ProxySettings& proxy, const std::string& host, uint16_t port,
                    const Limits& limits);

// By proxy.kind: ConnectDirect (none), ConnectSocks4, ConnectSocks5 or ConnectHttp.
Outcome Dial(const ProxySettings& proxy, const std::string& host, uint16_t port,
             const Limits& limits);

// Base64 with the standard alphabet, padded with '=' to a multiple of four characters.
std::string Base64Encode(const uint8_t* data, size_t length);

}  // namespace ProxyHandshake
