// The printer of control messages: the exact text form both programs and all stored files share.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace Common {

// Prints a document (or one element and what it holds) in the message text form:
// - an element without children: "<name a=\"v\" />" and a line feed;
// - an element whose only child is one text node: "<name ...>text</name>" and a line feed;
// - any other element: "<name ...>", a line feed, its children, "</name>", a line feed; a text node
//   that is not an only child is written without a line feed after it;
// - attributes in the order they were added; no declaration, indentation or byte-order mark.
// Texts and attribute values are escaped by the two functions below, so the output is pure ASCII
// (and valid UTF-8). Comments, processing instructions and declarations are not printed. Walks
// without recursion, so any depth is safe.
std::string PrintXml(const pugi::xml_node& node);

// Escapes for text content: "&" "<" ">" as named entities; carriage return as "&#13;" (a raw CR
// would be read back as a line feed); every character outside ASCII as "&#N;" (decimal). Tab and
// line feed stay. Bytes that are not well-formed UTF-8 and characters XML 1.0 forbids are written as
// "&#65533;" (U+FFFD): the builder refuses such texts, so this only guards against a caller that
// edited a node directly.
void AppendEscapedText(std::string& out, std::string_view text);

// Escapes for attribute values: as for text, plus "\"" as "&quot;", "'" as "&apos;", and tab, line
// feed and carriage return as "&#9;", "&#10;", "&#13;" (a conforming parser turns raw ones into
// blanks).
void AppendEscapedAttribute(std::string& out, std::string_view value);

}  // namespace Common
