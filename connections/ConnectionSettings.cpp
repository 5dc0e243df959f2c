// CConnectionSettings: the COM settings text, the enumeration words and the password scramble.
#include "connections/ConnectionSettings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "Common/Texts.h"
#include "connections/TextValues.h"
#include "platform/Utf.h"

namespace {

// The scramble mask: one constant shared by both programs and every stored connection. Changing it
// makes every stored password unreadable.
constexpr uint8_t kScrambleMask = 0x5A;

constexpr std::array<std::string_view, 5> kParityLetters = {"N", "O", "E", "M", "S"};
constexpr std::array<std::string_view, 3> kStopBitsTexts = {"1", "1.5", "2"};
constexpr std::array<std::string_view, 3> kConnectionTypeWords = {Texts::kServer, Texts::kClient,
                                                                   Texts::kUdp};
constexpr std::array<std::string_view, 4> kProxyTypeWords = {Texts::kProxyNone, Texts::kProxySocks4,
                                                              Texts::kProxySocks5, Texts::kProxyHttp};

// Index of `text` in `table` (exact), or -1.
template <size_t N>
int IndexOf(const std::array<std::string_view, N>& table, std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == text) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

template <size_t N>
int IndexOfNoCase(const std::array<std::string_view, N>& table, std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (GUIConnections::EqualsNoCase(table[i], text)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The word of a value (an enumeration or a number) that numbers the table from 0; the empty text
// for a value outside it.
template <class E, size_t N>
std::string_view WordOf(const std::array<std::string_view, N>& table, E value) {
  const auto index = static_cast<int32_t>(value);
  if (index < 0 || index >= static_cast<int32_t>(N)) {
    return {};
  }
  return table[static_cast<size_t>(index)];
}

// The value whose word is `word` without regard to case, or none.
template <class E, size_t N>
std::optional<E> FromWord(const std::array<std::string_view, N>& table, std::string_view word) {
  const int index = IndexOfNoCase(table, word);
  if (index < 0) {
    return std::nullopt;
  }
  return static_cast<E>(index);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::string_view ConnectionTypeWord(EConnectionType type) { return WordOf(kConnectionTypeWords, type); }

std::optional<EConnectionType> ConnectionTypeFromWord(std::string_view word) {
  return FromWord<EConnectionType>(kConnectionTypeWords, word);
}

std::string_view ProxyTypeWord(EProxyType type) { return WordOf(kProxyTypeWords, type); }

std::optional<EProxyType> ProxyTypeFromWord(std::string_view word) {
  return FromWord<EProxyType>(kProxyTypeWords, word);
}

std::string CConnectionSettings::FormatComSettings() const {
  std::string text = std::to_string(baudRate);
  text += ',';
  text += WordOf(kParityLetters, parity);
  text += ',';
  text += std::to_string(dataBits);
  text += ',';
  text += WordOf(kStopBitsTexts, stopBits);
  if (flowControl == 0) {
    text += ",X";
  } else if (flowControl == 1) {
    text += ",P";
  }
  return text;
}

namespace {

// The blanks a piece of a COM settings text may have around it.
constexpr std::string_view kPieceBlanks = " \t";

std::string_view TrimPiece(std::string_view part) {
  const size_t first = part.find_first_not_of(kPieceBlanks);
  if (first == std::string_view::npos) return {};
  return part.substr(first, part.find_last_not_of(kPieceBlanks) - first + 1);
}

// Calls take(piece number, piece without its blanks) for each piece of the text in order, at
// most `most` of them; returns the number of pieces the text holds.
template <class Take>
int ForEachPiece(std::string_view text, int most, Take take) {
  int piece = 0;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view part =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    ++piece;
    if (piece <= most) take(piece, TrimPiece(part));
    if (comma == std::string_view::npos) return piece;
    start = comma + 1;
  }
}

// The piece texts the writer leaves for values of their own: an empty piece reads as its default.
constexpr int32_t kDefaultBaud = 9600;
constexpr int32_t kDefaultDataBits = 8;

}  // namespace

void CConnectionSettings::ParseComSettings(std::string_view text) {
  flowControl = 2;
  if (TrimPiece(text).empty()) {
    return;
  }
  ForEachPiece(text, 5, [this](int piece, std::string_view part) {
    switch (piece) {
      case 1:
        baudRate = part.empty() ? kDefaultBaud : GUIConnections::LeadingNumber(part);
        break;
      case 2:
        parity = std::max(0, IndexOfNoCase(kParityLetters, part));
        break;
      case 3:
        dataBits = part.empty() ? kDefaultDataBits : GUIConnections::LeadingNumber(part);
        break;
      case 4:
        stopBits = std::max(0, IndexOf(kStopBitsTexts, part));
        break;
      default:
        if (GUIConnections::EqualsNoCase(part, "X")) {
          flowControl = 0;
        } else if (GUIConnections::EqualsNoCase(part, "P")) {
          flowControl = 1;
        }
        break;
    }
  });
}

namespace {

// A text of the user's as a refusal shows it: between double quotes, control characters as \xNN,
// and no more than 64 bytes of it (cut where a character starts).
std::string Quoted(std::string_view text) {
  constexpr size_t kMostShown = 64;
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool cut = text.size() > kMostShown;
  if (cut) {
    size_t end = kMostShown;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  std::string shown = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  shown += cut ? "...\"" : "\"";
  return shown;
}

// Why a port cannot take one piece of the text (1 baud rate ... 5 flow control), the piece
// without its blanks; empty when it can. An empty piece is its default.
std::string PieceFault(int piece, std::string_view part) {
  if (part.empty()) return {};
  const bool digits = part.find_first_not_of("0123456789") == std::string_view::npos;
  switch (piece) {
    case 1: {
      if (!digits) return "baud rate " + Quoted(part) + " is not a whole number";
      int64_t baud = 0;
      for (const char c : part) {
        baud = baud * 10 + (c - '0');
        if (baud > std::numeric_limits<int32_t>::max()) {
          return "baud rate " + Quoted(part) + " is above " +
                 std::to_string(std::numeric_limits<int32_t>::max());
        }
      }
      return baud < 1 ? "baud rate " + Quoted(part) + " is below 1" : std::string();
    }
    case 2:
      return IndexOfNoCase(kParityLetters, part) < 0
                 ? "parity " + Quoted(part) + " is none of N, O, E, M, S"
                 : std::string();
    case 3: {
      const int32_t bits = digits && part.size() <= 2 ? GUIConnections::LeadingNumber(part) : 0;
      return bits >= 5 && bits <= 8 ? std::string()
                                    : "data bits " + Quoted(part) + " are none of 5, 6, 7, 8";
    }
    case 4:
      return IndexOf(kStopBitsTexts, part) < 0
                 ? "stop bits " + Quoted(part) + " are none of 1, 1.5, 2"
                 : std::string();
    default:
      return GUIConnections::EqualsNoCase(part, "X") || GUIConnections::EqualsNoCase(part, "P")
                 ? std::string()
                 : "flow control " + Quoted(part) + " is neither X nor P (left out, it is none)";
  }
}

}  // namespace

std::string ComSettingsRefusal(std::string_view text) {
  std::string fault;
  ForEachPiece(text, std::numeric_limits<int>::max(), [&](int piece, std::string_view part) {
    if (!fault.empty()) return;
    if (piece <= 5) {
      fault = PieceFault(piece, part);
    } else if (!part.empty()) {
      // Commas after the fifth piece with nothing between them are layout; a sixth piece that
      // holds anything means nothing to a port, so it is refused rather than dropped unseen.
      fault = "more than five pieces (baud,parity,data,stop,flow): " + Quoted(part) + " means nothing";
    }
  });
  if (fault.empty()) return {};
  return std::string(Texts::kBadComParameters) + ": <settings> " + Quoted(text) + ": " + fault;
}

std::string ScramblePassword(std::string_view password) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string stored;
  stored.reserve(password.size() * 2);
  for (const char c : password) {
    const auto byte = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ kScrambleMask);
    stored += kHex[byte >> 4];
    stored += kHex[byte & 0x0F];
  }
  return stored;
}

std::string UnscramblePassword(std::string_view stored) {
  if (stored.size() % 2 != 0) {
    return {};
  }
  std::string bytes;
  bytes.reserve(stored.size() / 2);
  for (size_t i = 0; i < stored.size(); i += 2) {
    const int high = HexDigit(stored[i]);
    const int low = HexDigit(stored[i + 1]);
    const int value = (high < 0 || low < 0) ? 0 : (high << 4) | low;
    bytes += static_cast<char>(static_cast<uint8_t>(value) ^ kScrambleMask);
  }
  // Read as UTF-8: malformed sequences become U+FFFD, so the result is always well-formed.
  return Platform::Utf16ToUtf8(Platform::Utf8ToUtf16(bytes));
}
