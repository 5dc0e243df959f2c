// ProxyHandshake: direct connects over every resolved address, and the SOCKS4/4a, SOCKS5 and HTTP
// CONNECT exchanges with replies read by their exact length under one deadline.
#include "engine/proxy/ProxyHandshake.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "Common/SystemErrorText.h"
#include "platform/Outgoing.h"
#include "platform/Poll.h"

namespace ProxyHandshake {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The result of a wait or a read: Ok when the bytes came, Short when the stream closed, failed or
// (for a header) grew too long, Timeout when the deadline passed first, Stopped when the stop
// descriptor fired. ReadFailure turns the last three into error codes.
enum class ReadStatus { Ok, Short, Timeout, Stopped };

// An Outcome with no socket: the code and, after a proxy's refusal, its answer for the log.
Outcome Fail(int error, std::string answer = {}) {
  return Outcome{nullptr, error, std::move(answer)};
}

std::string Hex(uint8_t value) {
  // The high nibble gives the first digit and the low nibble the second, so 0x5B gives "0x5B".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0x0F];
}

// A SOCKS5 reply's code with the meaning RFC 1928 gives it.
std::string Socks5Answer(uint8_t code) {
  static constexpr const char* kMeanings[] = {
      "succeeded",          "general SOCKS server failure", "connection not allowed by ruleset",
      "network unreachable", "host unreachable",            "connection refused",
      "TTL expired",        "command not supported",        "address type not supported"};
  // Codes past the end of the table (above 0x08) are named "unassigned" instead of being indexed.
  const std::string meaning = code < std::size(kMeanings) ? kMeanings[code] : "unassigned";
  return "SOCKS5 reply " + Hex(code) + ": " + meaning;
}

// A SOCKS4 reply's code with its meaning.
std::string Socks4Answer(uint8_t code) {
  // Only the three refusal codes get a meaning; any other code is shown by its hex value alone.
  switch (code) {
    case 0x5B:
      return "SOCKS4 reply 0x5B: request rejected or failed";
    case 0x5C:
      return "SOCKS4 reply 0x5C: the proxy cannot reach the client's identd";
    case 0x5D:
      return "SOCKS4 reply 0x5D: the client's identd reports another user";
    default:
      return "SOCKS4 reply " + Hex(code);
  }
}

// An HTTP status line as it may stand in a log line: printable ASCII, at most 200 characters.
std::string StatusLineAnswer(std::string_view line) {
  std::string out;
  // The line is cut to 200 characters before filtering, so the result may be shorter but never
  // longer. Control bytes such as a trailing CR are dropped.
  for (const char c : line.substr(0, 200)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) out.push_back(c);
  }
  return "HTTP proxy answered \"" + out + "\"";
}

// Waits until the socket is readable, the stop descriptor fires or the deadline passes.
ReadStatus WaitReadable(const Platform::Socket& socket, Clock::time_point deadline, int stopFd) {
  for (;;) {
    // Rounded up, so that less than a millisecond left still polls for 1 ms instead of spinning on
    // a zero timeout. A poll that times out loops back here and ends as Timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return ReadStatus::Timeout;
    }
    std::array<Platform::PollItem, 2> items{Platform::PollItem{socket.Fd(), true, false},
                                            Platform::PollItem{stopFd, true, false}};
    const int ready = Platform::Poll(items, static_cast<int>(left.count()));
    // A failed poll ends the wait as Short, as a failed stream would.
    if (ready < 0) {
      return ReadStatus::Short;
    }
    // The stop is checked before the socket, so a stop wins even when data is ready too.
    if (items[1].readable) {
      return ReadStatus::Stopped;
    }
    if (items[0].readable) {
      return ReadStatus::Ok;
    }
  }
}

// Reads exactly length bytes (appended to out) before the deadline. Short: the stream closed or
// failed first.
ReadStatus ReadExact(const Platform::Socket& socket, Bytes& out, size_t length,
                     Clock::time_point deadline, int stopFd) {
  size_t got = 0;
  // The new bytes go after whatever out already held, so ConnectSocks5 can read one reply in parts
  // into one buffer. On failure out keeps its full new size with unfilled bytes; callers then use
  // only the status.
  const size_t base = out.size();
  out.resize(base + length);
  while (got < length) {
    const ReadStatus wait = WaitReadable(socket, deadline, stopFd);
    if (wait != ReadStatus::Ok) {
      return wait;
    }
    const Platform::RecvOutcome in =
        Platform::Receive(socket, out.data() + base + got, length - got);
    if (in.status == Platform::RecvStatus::Data) {
      got += in.bytes;
    } else if (in.status != Platform::RecvStatus::NothingNow) {
      return ReadStatus::Short;
    }
  }
  return ReadStatus::Ok;
}

// Reads an HTTP reply header up to and including its blank line ("\n\n" or "\n\r\n"), taking
// from the socket no byte beyond it. Short also when the header outgrows kHttpReplyLimit.
ReadStatus ReadHeader(const Platform::Socket& socket, std::string& out, Clock::time_point deadline,
                      int stopFd) {
  std::array<uint8_t, 1024> chunk{};
  for (;;) {
    const ReadStatus wait = WaitReadable(socket, deadline, stopFd);
    if (wait != ReadStatus::Ok) {
      return wait;
    }
    // Never more than the header may still grow by; the limit check at the end of the loop keeps
    // this room above zero.
    const size_t room = std::min(chunk.size(), kHttpReplyLimit - out.size());
    // Peek leaves the bytes in the socket, so below only those up to the blank line are taken.
    const Platform::RecvOutcome peeked = Platform::Peek(socket, chunk.data(), room);
    if (peeked.status == Platform::RecvStatus::NothingNow) {
      continue;
    }
    if (peeked.status != Platform::RecvStatus::Data) {
      return ReadStatus::Short;
    }
    size_t take = peeked.bytes;
    bool complete = false;
    for (size_t i = 0; i < peeked.bytes; ++i) {
      out.push_back(static_cast<char>(chunk[i]));
      // Both endings are accepted, so a proxy that ends lines with a bare LF also works. Example:
      // a peek of "HTTP/1.0 200 OK\r\n\r\nAB" stops at the last LF (index 18), take is 19, and
      // "AB" stays for the peer's data.
      if (out.ends_with("\n\n") || out.ends_with("\n\r\n")) {
        take = i + 1;
        complete = true;
        break;
      }
    }
    // Take exactly what was kept; the peer's own bytes after the blank line stay in the socket.
    size_t taken = 0;
    while (taken < take) {
      // The peeked bytes are already waiting, so any status other than Data here means the stream
      // broke.
      const Platform::RecvOutcome in = Platform::Receive(socket, chunk.data(), take - taken);
      if (in.status != Platform::RecvStatus::Data) {
        return ReadStatus::Short;
      }
      taken += in.bytes;
    }
    if (complete) {
      return ReadStatus::Ok;
    }
    if (out.size() >= kHttpReplyLimit) {
      return ReadStatus::Short;
    }
  }
}

// Sends the whole request within the reply wait; false when any of it did not go.
bool SendWhole(const Platform::Socket& socket, const Bytes& request, const Limits& limits) {
  // The send of a request is bounded by the reply wait; there is no separate send wait.
  const Platform::SendOutcome out =
      Platform::SendAll(socket, request.data(), request.size(), limits.waits.replyMs);
  return out.error == 0 && out.sent == request.size();
}

// The code for a reply that did not come whole: its own code for a short reply.
int ReadFailure(ReadStatus status, int shortCode) {
  switch (status) {
    case ReadStatus::Timeout:
      return kErrorTimeout;
    case ReadStatus::Stopped:
      return ECANCELED;
    default:
      return shortCode;
  }
}

// Connects to the proxy itself; a stop stays a stop, any other failure is "proxy unreachable".
std::optional<Outcome> ConnectProxy(const ProxySettings& proxy, const Limits& limits,
                                    Platform::SocketPtr& socket) {
  // The connect's own errno is dropped and only a stop is kept, so a cancelled attempt is not
  // reported as an unreachable proxy.
  Outcome direct = ConnectDirect(proxy.host, proxy.port, limits);
  if (!direct.socket) {
    return Fail(direct.error == ECANCELED ? ECANCELED : kErrorProxyUnreachable);
  }
  socket = std::move(direct.socket);
  // An empty optional means success: the socket now belongs to the caller, which goes on with the
  // exchange.
  return std::nullopt;
}

void PutPort(Bytes& out, uint16_t port) {
  // Big-endian: port 1080 (0x0438) becomes 0x04, 0x38.
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port & 0xFF));
}

// An address in network byte order, as its four bytes on the wire.
void PutIpv4(Bytes& out, uint32_t networkOrder) {
  // The value's bytes are copied as they lie in memory; since it already is in network order, that
  // is the wire order.
  const auto* p = reinterpret_cast<const uint8_t*>(&networkOrder);
  out.insert(out.end(), p, p + 4);
}

void PutText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A NUL would end a SOCKS4 text early, because each text there is NUL-terminated.
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Blanks, control characters and DEL: what could end or split a request line or header.
bool HasBlankOrControl(std::string_view text) {
  // A space (0x20) counts too, since a blank in the target would split the CONNECT request line.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

}  // namespace

Outcome ConnectDirect(const std::string& host, uint16_t port, const Limits& limits) {
  const Platform::ResolvedAddresses resolved = Platform::ResolveAll(host, port, 1);
  if (resolved.error != 0) {
    return Fail(resolved.error);
  }
  // Stays the result when the resolver succeeds with no address at all, so the loop never runs.
  int error = EHOSTUNREACH;
  for (const Platform::SocketAddress& address : resolved.addresses) {
    Platform::Connected c =
        Platform::ConnectTcpWithin(address, limits.waits.connectMs, limits.stopFd);
    if (c.socket) {
      return Outcome{std::move(c.socket), 0, {}};
    }
    error = c.error;
    // A stop ends the attempt at once instead of trying the remaining addresses.
    if (error == ECANCELED) {
      break;
    }
  }
  return Fail(error);
}

Outcome ConnectSocks4(const ProxySettings& proxy, const std::string& host, uint16_t port,
                      const Limits& limits) {
  // These checks come before any resolving or connecting, so a target that cannot be asked for
  // costs no connection.
  if (Platform::ParseIpv6(host)) {
    return Fail(kErrorInvalidOption, "a SOCKS4 proxy cannot carry an IPv6 address");
  }
  if (proxy.host.empty() || HasNul(proxy.user) || HasNul(host)) {
    return Fail(kErrorInvalidOption);
  }
  // Version 4 and the CONNECT command, then the target port and address, then the user ending in
  // NUL.
  Bytes request{0x04, 0x01};
  PutPort(request, port);
  const std::optional<uint32_t> dotted = Platform::ParseDottedIpv4(host);
  if (proxy.dns && !dotted) {
    // The 4a form: the invalid address 0.0.0.1 asks the proxy to resolve the name that follows.
    PutIpv4(request, Platform::ParseDottedIpv4("0.0.0.1").value_or(0));
    PutText(request, proxy.user);
    request.push_back(0);
    PutText(request, host);
    request.push_back(0);
  } else {
    const uint32_t address = dotted ? *dotted : Platform::ResolveIpv4(host);
    // Zero stands for a name that did not resolve to an IPv4 address.
    if (address == 0) {
      return Fail(kErrorProxyUnreachable);
    }
    PutIpv4(request, address);
    PutText(request, proxy.user);
    request.push_back(0);
  }
  Platform::SocketPtr s;
  if (std::optional<Outcome> failed = ConnectProxy(proxy, limits, s)) {
    return *failed;
  }
  if (!SendWhole(*s, request, limits)) {
    return Fail(kErrorInvalidProxyRequest);
  }
  Bytes reply;
  // The SOCKS4 reply is always 8 bytes: a version byte, the status, then a port and an address
  // that are read and not used.
  const ReadStatus read = ReadExact(
      *s, reply, 8, Clock::now() + std::chrono::milliseconds(limits.waits.replyMs), limits.stopFd);
  if (read != ReadStatus::Ok) {
    return Fail(ReadFailure(read, kErrorConnectionReset));
  }
  // 0x5A is the grant; any other status is a refusal, logged with its meaning.
  if (reply[1] != 0x5A) {
    return Fail(kErrorConnectionReset, Socks4Answer(reply[1]));
  }
  return Outcome{std::move(s), 0, {}};
}

Outcome ConnectSocks5(const ProxySettings& proxy, const std::string& host, uint16_t port,
                      const Limits& limits) {
  const bool withUser = !proxy.user.empty();
  // Each of these goes on the wire after a one-byte length, so 255 is the most that can be
  // carried.
  if (proxy.user.size() > 255 || proxy.password.size() > 255 || host.size() > 255) {
    return Fail(kErrorInvalidOption);
  }
  // Version 5, CONNECT and a reserved zero; the address type, the address and the port follow.
  Bytes request{0x05, 0x01, 0x00};
  const std::optional<uint32_t> dotted = Platform::ParseDottedIpv4(host);
  const std::optional<Platform::Ipv6Bytes> literal6 = Platform::ParseIpv6(host);
  // The name form (type 0x03) needs dns on and a host that is not already an address literal.
  if (proxy.dns && !dotted && !literal6) {
    request.push_back(0x03);
    request.push_back(static_cast<uint8_t>(host.size()));
    PutText(request, host);
  } else {
    // An IPv6 literal forces zero here so that it goes as type 0x04; a name is resolved to IPv4
    // first, and to IPv6 only when that yields nothing.
    const uint32_t address = dotted ? *dotted : literal6 ? 0 : Platform::ResolveIpv4(host);
    std::optional<Platform::Ipv6Bytes> address6;
    if (address == 0) {
      address6 = literal6 ? literal6 : Platform::ResolveIpv6(host);
      if (!address6) {
        return Fail(kErrorProxyUnreachable);
      }
    }
    if (address6) {
      request.push_back(0x04);
      request.insert(request.end(), address6->begin(), address6->end());
    } else {
      request.push_back(0x01);
      PutIpv4(request, address);
    }
  }
  PutPort(request, port);

  Platform::SocketPtr s;
  if (std::optional<Outcome> failed = ConnectProxy(proxy, limits, s)) {
    return *failed;
  }
  // The greeting offers one method: 0x02 (user and password) when a user is set, else 0x00 (none).
  if (!SendWhole(*s, Bytes{0x05, 0x01, static_cast<uint8_t>(withUser ? 0x02 : 0x00)}, limits)) {
    return Fail(kErrorInvalidProxyRequest);
  }
  Bytes method;
  ReadStatus read =
      ReadExact(*s, method, 2, Clock::now() + std::chrono::milliseconds(limits.waits.methodReplyMs),
                limits.stopFd);
  if (read != ReadStatus::Ok) {
    return Fail(ReadFailure(read, kErrorInvalidProxyRequest));
  }
  // The proxy chose user and password: a sub-negotiation of version 0x01, each text after its
  // one-byte length; status 0x00 accepts.
  if (method[1] == 0x02) {
    Bytes auth{0x01, static_cast<uint8_t>(proxy.user.size())};
    PutText(auth, proxy.user);
    auth.push_back(static_cast<uint8_t>(proxy.password.size()));
    PutText(auth, proxy.password);
    if (!SendWhole(*s, auth, limits)) {
      return Fail(kErrorInvalidProxyRequest);
    }
    Bytes status;
    read = ReadExact(*s, status, 2,
                     Clock::now() + std::chrono::milliseconds(limits.waits.methodReplyMs),
                     limits.stopFd);
    if (read != ReadStatus::Ok) {
      return Fail(ReadFailure(read, kErrorInvalidProxyRequest));
    }
    if (status[1] != 0x00) {
      return Fail(kErrorInvalidProxyRequest,
                  "SOCKS5 user name and password refused (status " + Hex(status[1]) + ")");
    }
  } else if (method[1] != 0x00) {
    // The proxy chose a method that was not offered, or 0xFF when none offered is acceptable.
    return Fail(kErrorInvalidProxyRequest,
                method[1] == 0xFF ? "SOCKS5 method 0xFF: no method offered is acceptable"
                                  : "SOCKS5 method " + Hex(method[1]));
  }
  if (!SendWhole(*s, request, limits)) {
    return Fail(kErrorInvalidProxyRequest);
  }
  // Reply: version, status, reserved, address type, the bound address, the bound port.
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.waits.replyMs);
  // The reply is read in parts under one deadline: the fixed 4 bytes, a length byte for a name,
  // then the bound address and port. All of it is taken so that the stream then starts with the
  // peer's bytes.
  Bytes reply;
  read = ReadExact(*s, reply, 4, deadline, limits.stopFd);
  if (read != ReadStatus::Ok) {
    return Fail(ReadFailure(read, kErrorInvalidProxyRequest));
  }
  if (reply[0] != 0x05) {
    return Fail(kErrorInvalidProxyRequest);
  }
  if (reply[1] != 0x00) {
    return Fail(kErrorInvalidProxyRequest, Socks5Answer(reply[1]));
  }
  size_t rest = 0;
  // The bytes left after the fixed four: 0x01 leaves 6, 0x04 leaves 18; for 0x03 with length byte
  // 11, 13 more (the name and the port).
  switch (reply[3]) {
    case 0x01:
      rest = 4 + 2;
      break;
    case 0x04:
      rest = 16 + 2;
      break;
    case 0x03:
      read = ReadExact(*s, reply, 1, deadline, limits.stopFd);
      if (read != ReadStatus::Ok) {
        return Fail(ReadFailure(read, kErrorInvalidProxyRequest));
      }
      // reply.back() is the length byte just appended; 2 more for the port.
      rest = reply.back() + 2u;
      break;
    default:
      return Fail(kErrorInvalidProxyRequest);
  }
  read = ReadExact(*s, reply, rest, deadline, limits.stopFd);
  if (read != ReadStatus::Ok) {
    return Fail(ReadFailure(read, kErrorInvalidProxyRequest));
  }
  return Outcome{std::move(s), 0, {}};
}

Outcome ConnectHttp(const ProxySettings& proxy, const std::string& host, uint16_t port,
                    const Limits& limits) {
  // The target goes into the request line as it stands; the user goes into Basic credentials,
  // where a colon would move the boundary between user and password.
  if (host.empty() || HasBlankOrControl(host) || proxy.user.find(':') != std::string::npos) {
    return Fail(kErrorInvalidOption);
  }
  std::string target;
  // With dns on the proxy resolves the host; with it off the host's IPv4 address is preferred, and
  // IPv6 is used only when there is none.
  if (proxy.dns) {
    // An IPv6 literal goes in brackets so that its colons are not read as the port's.
    const bool bare6 = host.find(':') != std::string::npos && !host.starts_with('[');
    // "::1" becomes "[::1]"; a host already in brackets goes as it stands.
    target = bare6 ? "[" + host + "]" : host;
  } else if (const uint32_t address = Platform::ResolveIpv4(host); address != 0) {
    target = Platform::Ipv4Text(address);
  } else if (const std::optional<Platform::Ipv6Bytes> address6 = Platform::ResolveIpv6(host)) {
    target = "[" + Platform::Ipv6Text(*address6) + "]";
  } else {
    return Fail(kErrorProxyUnreachable);
  }
  // Example: host "h", port 443 and no user give "CONNECT h:443 HTTP/1.0\r\n\r\n".
  std::string text = "CONNECT " + target + ":" + std::to_string(port) + " HTTP/1.0\r\n";
  if (!proxy.user.empty()) {
    const std::string credentials = proxy.user + ":" + proxy.password;
    const std::string encoded =
        Base64Encode(reinterpret_cast<const uint8_t*>(credentials.data()), credentials.size());
    // Bounds the header line's length; a longer encoding is refused before any connect.
    if (encoded.size() > 511) {
      return Fail(kErrorInvalidOption);
    }
    text += "Proxy-Authorization: Basic " + encoded + "\r\n";
  }
  // The blank line ends the request header.
  text += "\r\n";

  Platform::SocketPtr s;
  if (std::optional<Outcome> failed = ConnectProxy(proxy, limits, s)) {
    return *failed;
  }
  if (!SendWhole(*s, Bytes(text.begin(), text.end()), limits)) {
    return Fail(kErrorInvalidProxyRequest);
  }
  std::string header;
  const ReadStatus read = ReadHeader(
      *s, header, Clock::now() + std::chrono::milliseconds(limits.waits.replyMs), limits.stopFd);
  if (read != ReadStatus::Ok) {
    return Fail(ReadFailure(read, kErrorInvalidProxyRequest));
  }
  // The status line's tokens: the protocol version (any), then the status code.
  const std::string_view line = std::string_view(header).substr(0, header.find('\n'));
  constexpr std::string_view kSeparators = " ,\t\r\n";
  const size_t first = line.find_first_not_of(kSeparators);
  if (first == std::string_view::npos) {
    return Fail(kErrorInvalidProxyRequest);
  }
  const size_t gap = line.find_first_of(kSeparators, first);
  const size_t second =
      gap == std::string_view::npos ? gap : line.find_first_not_of(kSeparators, gap);
  // Example: "HTTP/1.1 200 Connection established\r" gives first 0, gap 8, second 9 and code
  // "200". When the code is the last token, find_first_of gives npos and substr stops at the
  // line's end; a line with one token leaves code empty.
  const std::string_view code =
      second == std::string_view::npos
          ? std::string_view()
          : line.substr(second, line.find_first_of(kSeparators, second) - second);
  // Only exactly "200" is accepted, so "201" or "2000" are refused, and the status line goes to
  // the log.
  if (code != "200") {
    return Fail(kErrorInvalidProxyRequest, StatusLineAnswer(line));
  }
  return Outcome{std::move(s), 0, {}};
}

Outcome Dial(const ProxySettings& proxy, const std::string& host, uint16_t port,
             const Limits& limits) {
  switch (proxy.kind) {
    case EProxyType::None:
      return ConnectDirect(host, port, limits);
    case EProxyType::Socks4:
      return ConnectSocks4(proxy, host, port, limits);
    case EProxyType::Socks5:
      return ConnectSocks5(proxy, host, port, limits);
    case EProxyType::Http:
      return ConnectHttp(proxy, host, port, limits);
  }
  // Reached only for a kind value outside the four listed.
  return Fail(kErrorInvalidOption);
}

std::string FailureText(int error, const std::string& answer) {
  // The proxy's own answer wins over the code's meaning; the code is added in brackets either way.
  std::string reason = answer;
  if (reason.empty()) {
    switch (error) {
      case kErrorTimeout:
        reason = "no answer from the proxy in time";
        break;
      case kErrorInvalidOption:
        reason = "the target or the proxy settings cannot be put to this kind of proxy";
        break;
      case kErrorConnectionReset:
        reason = "the SOCKS4 proxy gave a short answer";
        break;
      case kErrorInvalidProxyRequest:
        reason = "the proxy refused the request or answered wrongly";
        break;
      case kErrorProxyUnreachable:
        reason = "the proxy cannot be reached, or the target's name does not resolve";
        break;
      default:
        reason = GetSystemErrorText(error);
        break;
    }
  }
  return reason + " (" + std::to_string(error) + ")";
}

std::string Base64Encode(const uint8_t* data, size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every 3 input bytes become 4 characters, a partial last group included: 4 bytes reserve 8.
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const uint32_t b0 = data[i];
    // Bytes past the end read as zero, and a character that only they fill becomes '='. Example:
    // "M" (0x4D) gives "TQ==".
    const uint32_t b1 = i + 1 < length ? data[i + 1] : 0;
    const uint32_t b2 = i + 2 < length ? data[i + 2] : 0;
    const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    out.push_back(kAlphabet[(triple >> 18) & 0x3F]);
    out.push_back(kAlphabet[(triple >> 12) & 0x3F]);
    out.push_back(i + 1 < length ? kAlphabet[(triple >> 6) & 0x3F] : '=');
    out.push_back(i + 2 < length ? kAlphabet[triple & 0x3F] : '=');
  }
  return out;
}

}  // namespace ProxyHandshake
