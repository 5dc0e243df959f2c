// UTF-8 <-> UTF-16 conversion.
#include "platform/Utf.h"

namespace Platform {
namespace {

// Stands in for a malformed sequence in Utf8ToUtf16, and for a surrogate or out-of-range value in
// AppendUtf8 and Utf16ToUtf8.
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::optional<char32_t> DecodeUtf8At(std::string_view text, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos++]);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  char32_t min;
  // The lead byte fixes how many continuation bytes follow, and the smallest value that length may
  // encode.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1; cp = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2; cp = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3; cp = b0 & 0x07; min = 0x10000;
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < extra; ++i) {
    // A bad or missing continuation byte is not consumed, so the next call starts at it and each
    // malformed run gives one replacement.
    if (pos >= text.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(text[pos]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    ++pos;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms fail here: C0 80 decodes to 0, below the minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // A UTF-8 string never has fewer bytes than its UTF-16 form has units, so this reserve is
  // enough.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = DecodeUtf8At(text, pos).value_or(kReplacement);
    // Astral code points become a pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::optional<std::u32string> DecodeUtf8Strict(std::string_view text) {
  std::u32string out;
  size_t pos = 0;
  while (pos < text.size()) {
    auto cp = DecodeUtf8At(text, pos);
    // The first malformed sequence rejects the whole text.
    if (!cp) return std::nullopt;
    out += *cp;
  }
  return out;
}

}  // namespace Platform
