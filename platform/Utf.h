// Conversion between UTF-8 (the text inside both programs) and UTF-16 (where a wire or file format
// demands it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// UTF-8 to UTF-16. Malformed sequences (bad lead or continuation bytes, overlong forms, surrogates,
// values above U+10FFFF) each become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Decodes UTF-8 strictly; nullopt when the text is not well-formed UTF-8.
std::optional<std::u32string> DecodeUtf8Strict(std::string_view text);

// Decodes the one code point that starts at text[pos] and moves pos past the bytes it used (at
// least one); nullopt for a malformed sequence. pos must be below text.size().
std::optional<char32_t> DecodeUtf8At(std::string_view text, size_t& pos);

// Appends the UTF-8 form of one code point (U+FFFD for a surrogate or a value above U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace Platform
