// Which characters an XML 1.0 document may carry, for texts we write and documents we read.
#pragma once

#include <string>
#include <string_view>

namespace Common {

// True for a code point XML 1.0 allows: tab, line feed, carriage return, U+0020..U+D7FF,
// U+E000..U+FFFD, U+10000..U+10FFFF.
bool IsXmlChar(char32_t cp);

// True when the text is well-formed UTF-8 and every character is one XML 1.0 allows. Texts that
// fail are refused by the message builder: they could only be written as references that no
// conforming parser accepts.
bool IsXmlText(std::string_view text);

// The text with each malformed UTF-8 sequence and each character XML 1.0 forbids replaced by U+FFFD.
std::string ToXmlText(std::string_view text);

// Checks a raw document before it is parsed: well-formed UTF-8, no character that XML 1.0 forbids,
// and no character reference ("&#N;", "&#xH;") to such a character or to a number that is not a
// character at all. The XML library itself decodes such references without complaint.
bool IsAcceptableXmlInput(std::string_view document);

}  // namespace Common
