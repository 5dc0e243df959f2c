// The printer of control messages: the exact text form both programs and all stored files share.
#include "Common/XmlWriter.h"

#include <cstdint>

#include "Common/XmlText.h"
#include "platform/Utf.h"

namespace Common {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendReference(std::string& out, char32_t cp) {
  out += "&#";
  out += std::to_string(static_cast<uint32_t>(cp));
  out += ';';
}

// Decodes one UTF-8 sequence at text[pos] (pos advances past it); kReplacement when malformed or
// not a character XML allows.
char32_t DecodeAt(std::string_view text, size_t& pos) {
  const auto cp = Platform::DecodeUtf8At(text, pos);
  return cp && IsXmlChar(*cp) ? *cp : kReplacement;
}

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x80) {
      AppendReference(out, DecodeAt(text, pos));
      continue;
    }
    ++pos;
    switch (b) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\'': out += attribute ? "&apos;" : "'"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          // 0x7F is allowed but discouraged: a reference keeps it visible.
          AppendReference(out, b == 0x7F ? char32_t{0x7F} : kReplacement);
        } else {
          out += static_cast<char>(b);
        }
    }
  }
}

bool IsText(const pugi::xml_node& n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

void OpenTag(std::string& out, const pugi::xml_node& n) {
  out += '<';
  out += n.name();
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    out += ' ';
    out += a.name();
    out += "=\"";
    AppendEscaped(out, a.value(), true);
    out += '"';
  }
}

// Printed children of an element: elements and texts only.
bool Printed(const pugi::xml_node& n) { return n.type() == pugi::node_element || IsText(n); }

pugi::xml_node FirstPrinted(const pugi::xml_node& n) {
  pugi::xml_node c = n.first_child();
  while (c && !Printed(c)) c = c.next_sibling();
  return c;
}

pugi::xml_node NextPrinted(const pugi::xml_node& n) {
  pugi::xml_node c = n.next_sibling();
  while (c && !Printed(c)) c = c.next_sibling();
  return c;
}

// Prints one node; for an element with children that go on their own lines, prints only the
// opening tag and returns true (the caller descends and closes it later).
bool PrintStart(std::string& out, const pugi::xml_node& n) {
  if (IsText(n)) {
    AppendEscaped(out, n.value(), false);
    return false;
  }
  const pugi::xml_node first = FirstPrinted(n);
  OpenTag(out, n);
  if (!first) {
    out += " />\n";
    return false;
  }
  if (IsText(first) && !NextPrinted(first)) {
    out += '>';
    AppendEscaped(out, first.value(), false);
    out += "</";
    out += n.name();
    out += ">\n";
    return false;
  }
  out += ">\n";
  return true;
}

void PrintEnd(std::string& out, const pugi::xml_node& n) {
  out += "</";
  out += n.name();
  out += ">\n";
}

}  // namespace

void AppendEscapedText(std::string& out, std::string_view text) { AppendEscaped(out, text, false); }

void AppendEscapedAttribute(std::string& out, std::string_view value) {
  AppendEscaped(out, value, true);
}

std::string PrintXml(const pugi::xml_node& node) {
  std::string out;
  if (!node) {
    return out;
  }
  if (node.type() == pugi::node_document) {
    for (pugi::xml_node c = FirstPrinted(node); c; c = NextPrinted(c)) {
      out += PrintXml(c);
    }
    return out;
  }
  if (!Printed(node)) {
    return out;
  }
  // Depth-first walk with the tree's own parent links in place of a stack.
  pugi::xml_node cur = node;
  while (true) {
    if (PrintStart(out, cur)) {
      cur = FirstPrinted(cur);
      continue;
    }
    // Close every element whose last child is done, up to one that has a next sibling.
    while (cur != node && !NextPrinted(cur)) {
      cur = cur.parent();
      PrintEnd(out, cur);
    }
    if (cur == node) {
      return out;
    }
    cur = NextPrinted(cur);
  }
}

}  // namespace Common
