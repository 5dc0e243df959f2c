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
// `answer`, after a proxy's refusal, is what it answered, for the log: the HTTP status line or
// the SOCKS reply's code with its meaning ("SOCKS5 reply 0x05: connection refused"); empty when
// no answer came (a timeout, a closed stream, no proxy).
struct Outcome {
  Platform::SocketPtr socket;
  int error = 0;
  std::string answer{};
};

// Resolves host (getaddrinfo, every family) and tries each address in turn, each for at most
// waits.connectMs; the first connection wins. Failure: the resolver's or the last connect's errno.
Outcome ConnectDirect(const std::string& host, uint16_t port, const Limits& limits);

// Each connects to proxy.host:proxy.port and asks it for host:port. Targets: SOCKS4 carries an
// IPv4 address (dns off: the host's first IPv4 address; an IPv6 address cannot be asked for:
// kErrorInvalidOption) or, with dns on, a name (4a); SOCKS5 carries an IPv4 or IPv6 address, or
// with dns on a name; HTTP carries the host as given with dns on, else its address ("[v6]" for
// IPv6). With dns off a name is resolved here, to its first IPv4 address, or to its first IPv6
// address when it has none (SOCKS4: IPv4 only); a name that does not resolve:
// kErrorProxyUnreachable. Replies are read by their exact length (HTTP: up to the blank line, at
// most kHttpReplyLimit bytes) under one deadline.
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

// A failed attempt's reason for a log line or a status: the proxy's answer when there is one,
// else what the code means (a proxy code's meaning, or the system's text of an errno), and the
// code in brackets: "HTTP proxy answered \"HTTP/1.0 407 Proxy Authentication Required\" (12033)",
// "Connection refused (111)".
std::string FailureText(int error, const std::string& answer);

// Base64 with the standard alphabet, padded with '=' to a multiple of four characters.
std::string Base64Encode(const uint8_t* data, size_t length);

}  // namespace ProxyHandshake
