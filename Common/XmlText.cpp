// Which characters an XML 1.0 document may carry, for texts we write and documents we read.
#include "Common/XmlText.h"

#include <cstdint>
#include <optional>

#include "platform/Utf.h"

namespace Common {

bool IsXmlChar(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool IsXmlText(std::string_view text) {
  // ASCII fast path: the common case of control messages.
  bool ascii = true;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) {
      ascii = false;
      break;
    }
    if (!IsXmlChar(b)) {
      return false;
    }
  }
  if (ascii) {
    return true;
  }
  const auto decoded = Platform::DecodeUtf8Strict(text);
  if (!decoded) {
    return false;
  }
  for (char32_t cp : *decoded) {
    if (!IsXmlChar(cp)) {
      return false;
    }
  }
  return true;
}

std::string ToXmlText(std::string_view text) {
  if (IsXmlText(text)) {
    return std::string(text);
  }
  // Through UTF-16 and back: malformed sequences become U+FFFD on the way.
  const std::u32string cps = [&] {
    const std::string clean = Platform::Utf16ToUtf8(Platform::Utf8ToUtf16(text));
    return Platform::DecodeUtf8Strict(clean).value_or(std::u32string());
  }();
  std::string out;
  for (char32_t cp : cps) {
    Platform::AppendUtf8(out, IsXmlChar(cp) ? cp : char32_t{0xFFFD});
  }
  return out;
}

namespace {

// Reads the number of a character reference starting after "&#"; nullopt when it is not a number
// that ends with ';' or is too large to be a character.
std::optional<uint32_t> ReferenceValue(std::string_view text, size_t pos) {
  bool hex = false;
  if (pos < text.size() && text[pos] == 'x') {
    hex = true;
    ++pos;
  }
  uint32_t value = 0;
  size_t digits = 0;
  for (; pos < text.size() && text[pos] != ';'; ++pos) {
    const char ch = text[pos];
    uint32_t d;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<uint32_t>(ch - '0');
    } else if (hex && ch >= 'a' && ch <= 'f') {
      d = static_cast<uint32_t>(ch - 'a' + 10);
    } else if (hex && ch >= 'A' && ch <= 'F') {
      d = static_cast<uint32_t>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + d;
    if (value > 0x10FFFF) {
      return std::nullopt;
    }
    ++digits;
  }
  if (digits == 0 || pos >= text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool IsAcceptableXmlInput(std::string_view document) {
  if (!IsXmlText(document)) {
    return false;
  }
  for (size_t at = document.find("&#"); at != std::string_view::npos;
       at = document.find("&#", at + 2)) {
    const auto value = ReferenceValue(document, at + 2);
    if (!value || !IsXmlChar(*value)) {
      return false;
    }
  }
  return true;
}

}  // namespace Common
