// CLegacyParser: the setters of the old per-value layout.
#include "service/LegacyParser.h"

#include <limits>
#include <optional>

#include "platform/Utf.h"
#include "platform/WholeNumber.h"

namespace LegacyParser {
namespace {

constexpr std::string_view kTokenSeparators = ":";
constexpr std::string_view kNetSeparators = ":\r\n|";
constexpr std::string_view kSecuritySeparators = ":^";
constexpr size_t kClientGroup = 7;

// Splits at any one of the separator characters and drops empty pieces, so "a::b:" gives "a" and
// "b". A field left empty therefore moves every later token one place forward. The loop ends once
// begin passes the end of the text.
std::vector<std::string_view> Tokens(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> tokens;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find_first_of(separators, begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) tokens.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return tokens;
}

// A signed decimal that converts whole; nullopt otherwise.
std::optional<int32_t> Number(std::string_view token) {
  return Platform::WholeNumber<int32_t>(token);
}

// A TCP or UDP port: a number 0..65535 (a wider number would be cut to another port); nullopt
// otherwise.
std::optional<uint16_t> PortNumber(std::string_view token) {
  const std::optional<int32_t> value = Number(token);
  if (!value || *value < 0 || *value > std::numeric_limits<uint16_t>::max()) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

// Sets the field to the token's number; false, leaving it, when the token is no number.
bool SetNumber(int32_t& field, std::string_view token) {
  const std::optional<int32_t> value = Number(token);
  if (value) field = *value;
  return value.has_value();
}

// Only 'A' to 'Z' are folded (adding 32 gives the lower-case letter); every other byte must match
// exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The old access numbers 0, 1, 2 mean none, only the first, all.
void SetAccess(int32_t& field, int32_t old) {
  // A number other than 0, 1 or 2 leaves the field as it was.
  if (old == 0) field = 0;
  if (old == 1) field = 1;
  if (old == 2) field = 4;
}

// Returns -1 so that callers can tell a non-digit from a digit worth 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Works on UTF-16 units, so a character outside the basic plane gives two groups of four digits.
// Each unit is written high nibble first in lower case: 'A' (0x0041) XOR 0xA55A is 0xA51B, stored
// as "a51b".
std::string ScrambleLegacyPassword(std::string_view password) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string stored;
  for (const char16_t unit : Platform::Utf8ToUtf16(password)) {
    const auto scrambled = static_cast<char16_t>(unit ^ kLegacyPasswordMask);
    for (int shift = 12; shift >= 0; shift -= 4) stored += kHex[(scrambled >> shift) & 0xF];
  }
  return stored;
}

std::string UnscrambleLegacyPassword(std::string_view stored) {
  // A bad length, or any non-hex character further on, gives the empty result rather than a
  // partial password. Digits of either case are accepted.
  if (stored.size() % 4 != 0) return {};
  std::u16string units;
  for (size_t i = 0; i < stored.size(); i += 4) {
    char16_t unit = 0;
    for (size_t j = 0; j < 4; ++j) {
      const int digit = HexDigit(stored[i + j]);
      if (digit < 0) return {};
      // Digits are shifted in high nibble first, the order ScrambleLegacyPassword writes them.
      unit = static_cast<char16_t>((unit << 4) | digit);
    }
    units += static_cast<char16_t>(unit ^ kLegacyPasswordMask);
  }
  return Platform::Utf16ToUtf8(units);
}

// The registered pairs are kept, so one parser can read several connections with a Reset between
// them.
void CLegacyParser::Reset() {
  settings_ = CConnectionSettings();
  kind_.reset();
}

// Appends without looking at the name, so a name registered twice appears twice in Pairs().
void CLegacyParser::Register(std::string name, Setter setter) {
  pairs_.emplace_back(std::move(name), std::move(setter));
}

// Exact, case-sensitive match. An unknown text returns false and keeps any kind set before.
// SetNetSettings and SetProtocolSettings fail until a kind is set here.
bool CLegacyParser::SetConnectionType(std::string_view text) {
  if (text == "SERVER") kind_ = EConnectionType::Server;
  else if (text == "CLIENT") kind_ = EConnectionType::Client;
  else if (text == "UDP") kind_ = EConnectionType::Udp;
  else return false;
  return true;
}

bool CLegacyParser::SetPortSettings(std::string_view text) {
  const auto tokens = Tokens(text, kTokenSeparators);
  for (size_t i = 0; i < tokens.size() && i < 4; ++i) {
    const std::string_view token = tokens[i];
    // Only a first token equal to "Real" in any case marks a real port; every other word gives a
    // virtual one. Token 2 is read according to this flag.
    if (i == 0) settings_.isVirtual = !EqualsNoCase(token, "Real");
    if (i == 1) settings_.comPort = std::string(token);
    if (i == 2 && settings_.isVirtual) settings_.strictBaudrate = token == "1";
    if (i == 2 && !settings_.isVirtual) settings_.ParseComSettings(token);
    if (i == 3) settings_.telnetDynamic = token == "1";
  }
  return true;
}

bool CLegacyParser::SetNetSettings(std::string_view text) {
  // The kind decides how the tokens are laid out, so nothing is read without it.
  if (!kind_) return false;
  // CR, LF and '|' also separate here, so client hosts written on several lines or joined by '|'
  // read as one token stream.
  const auto tokens = Tokens(text, kNetSeparators);
  switch (*kind_) {
    case EConnectionType::Server:
      for (size_t i = 0; i < tokens.size() && i < 6; ++i) {
        const std::string_view token = tokens[i];
        if (i == 0) {
          const auto port = PortNumber(token);
          if (!port) return false;
          settings_.localPort = *port;
        }
        // "1" leaves Nagle on; any other token sets nagleDisabled.
        if (i == 1) settings_.nagleDisabled = token != "1";
        if (i == 2) settings_.keepAlive = token == "1";
        if (i == 3 && !SetNumber(settings_.keepAliveTime, token)) return false;
        if (i == 4 && !SetNumber(settings_.keepAliveInterval, token)) return false;
        if (i == 5) settings_.inactivityBreak = token == "1";
      }
      return true;
    case EConnectionType::Client:
      for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        // Client tokens come in groups of seven: host, port, then five options that only the first
        // group sets. Take "a:23:1:1:30:5:0|b:24". "b" is at i=7 and "24" at i=8, which is
        // position 1, so hosts gets (a,23) and then (b,24).
        const size_t position = i % kClientGroup;
        const bool first = i < kClientGroup;
        if (position == 1) {
          const auto port = Number(token);
          if (!port) return false;
          // The host is the token before the port. Hosts are appended to the existing list, not
          // replaced.
          settings_.hosts.push_back({std::string(tokens[i - 1]), *port});
        }
        if (first && position == 2) settings_.nagleDisabled = token != "1";
        if (first && position == 3) settings_.keepAlive = token == "1";
        if (first && position == 4 && !SetNumber(settings_.keepAliveTime, token)) return false;
        if (first && position == 5 && !SetNumber(settings_.keepAliveInterval, token)) return false;
        if (first && position == 6) settings_.inactivityBreak = token == "1";
      }
      return true;
    case EConnectionType::Udp:
      for (size_t i = 0; i < tokens.size() && i < 3; ++i) {
        if (i == 1) {
          const auto port = Number(tokens[1]);
          if (!port) return false;
          settings_.hosts.push_back({std::string(tokens[0]), *port});
        }
        if (i == 2 && !settings_.hosts.empty()) {
          const auto port = PortNumber(tokens[2]);
          if (!port) return false;
          settings_.localPort = *port;
          // "h:5000:5000" gives hasLocalPort false, while "h:5000:6000" gives true.
          settings_.hasLocalPort = settings_.localPort != settings_.hosts.front().port;
        }
      }
      return true;
  }
  // Reached only for a kind value outside the three cases.
  return false;
}

bool CLegacyParser::SetProxySettings(std::string_view text) {
  if (text == "NONE") {
    settings_.useProxy = false;
    return true;
  }
  static constexpr std::string_view kWords[] = {"NONE", "SOCKS4", "SOCKS5", "HTTPS"};
  const auto tokens = Tokens(text, kTokenSeparators);
  // A token that is no number ends the reading; the fields read so far stand.
  for (size_t i = 0; i < tokens.size() && i < 7; ++i) {
    const std::string_view token = tokens[i];
    if (i == 0) {
      settings_.useProxy = false;
      for (int type = 0; type < 4; ++type) {
        if (token != kWords[type]) continue;
        // The index into kWords is cast to EProxyType, so the array's order fixes which type each
        // word gives. An unknown word leaves proxyType as it was and leaves the proxy off.
        settings_.proxyType = static_cast<EProxyType>(type);
        settings_.useProxy = type != 0;
      }
    }
    if (i == 1) settings_.proxyHost = std::string(token);
    if (i == 2) {
      const auto port = PortNumber(token);
      if (!port) return true;
      settings_.proxyPort = *port;
    }
    if (i == 3 || i == 5) {
      const auto flag = Number(token);
      // A flag is true only for the number 1; 0 or any other number clears it.
      if (!flag) return true;
      (i == 3 ? settings_.proxyDns : settings_.proxyAuth) = *flag == 1;
    }
    if (i == 4) settings_.proxyUser = std::string(token);
    if (i == 6) settings_.proxyPassword = UnscrambleLegacyPassword(token);
  }
  return true;
}

bool CLegacyParser::SetProtocolSettings(std::string_view text) {
  if (!kind_) return false;
  if (*kind_ == EConnectionType::Udp) return true;
  const bool client = *kind_ == EConnectionType::Client;
  const auto tokens = Tokens(text, kTokenSeparators);
  for (size_t i = 0; i < tokens.size() && i < 8; ++i) {
    const std::string_view token = tokens[i];
    // Taken before this token is handled. Tokens 3 to 7 therefore see the isRaw that token 0 of
    // the same text set.
    const bool raw = settings_.isRaw;
    if (i == 0) settings_.isRaw = token == "RAW";
    if (i == 1) settings_.portOpenCondition = token == "1";
    if (i == 2 && client) {
      // reconnect is set before the number is checked, so it stays on even when the timeout does
      // not convert and false is returned.
      settings_.reconnect = true;
      if (!SetNumber(settings_.reconnectTimeout, token)) return false;
    }
    if (i == 2 && !client && !SetNumber(settings_.maxConnections, token)) return false;
    // In raw mode tokens 3 and 4 are the read and write access in the old numbering. In telnet
    // mode token 4 is not read.
    if ((i == 3 || i == 4) && raw) {
      const auto access = Number(token);
      if (!access) return false;
      SetAccess(i == 3 ? settings_.readAccess : settings_.writeAccess, *access);
    }
    if (i == 3 && !raw) settings_.telnetPaired = token == "1";
    if (i == 5 && !raw) settings_.telnetLines.dtr = token == "1";
    if (i == 6 && !raw) settings_.telnetLines.rts = token == "1";
    if (i == 7 && !raw) settings_.telnetLines.dcd = token == "1";
  }
  return true;
}

bool CLegacyParser::SetSecuritySettings(std::string_view text) {
  if (text == "NONE") {
    settings_.encrypt = false;
    settings_.authenticate = false;
    return true;
  }
  // '^' also separates here, so the library names and the password may be joined by it.
  const auto tokens = Tokens(text, kSecuritySeparators);
  for (size_t i = 0; i < tokens.size() && i < 3; ++i) {
    if (i == 0) {
      settings_.cryptDll = std::string(tokens[0]);
      settings_.encrypt = !tokens[0].empty();
    }
    if (i == 1) {
      settings_.authDll = std::string(tokens[1]);
      settings_.authenticate = !tokens[1].empty();
    }
    // The password is read only when token 1 named an authentication library.
    if (i == 2 && settings_.authenticate) settings_.authPassword = UnscrambleLegacyPassword(tokens[2]);
  }
  return true;
}

bool CLegacyParser::SetSignLines(std::string_view text) {
  const auto tokens = Tokens(text, kTokenSeparators);
  // Token order is disconnected DTR, RTS, DCD, then connected DTR, RTS, DCD. Flags past the last
  // token keep their values.
  bool* const fields[] = {&settings_.linesDisconnected.dtr, &settings_.linesDisconnected.rts,
                          &settings_.linesDisconnected.dcd, &settings_.linesConnected.dtr,
                          &settings_.linesConnected.rts,    &settings_.linesConnected.dcd};
  for (size_t i = 0; i < tokens.size() && i < 6; ++i) *fields[i] = tokens[i] == "1";
  return true;
}

}  // namespace LegacyParser
