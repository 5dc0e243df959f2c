// Markup escaping and character-wise cutting of the texts the connection pages show.
#include "gui/pages/HtmlText.h"

#include <algorithm>

namespace Gui::HtmlText {

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// The byte offset of character `n` (or the size when the text is shorter); continuation bytes
// never start a character, so a cut never splits one.
size_t OffsetOfChar(std::string_view text, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      continue;
    if (chars == n)
      return i;
    ++chars;
  }
  return text.size();
}

}  // namespace

std::string Cut(std::string_view text, size_t limit, size_t keep) {
  if (OffsetOfChar(text, limit) == text.size())
    return std::string(text);
  return std::string(text.substr(0, OffsetOfChar(text, keep))) + "...";
}

std::string Replace(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

}  // namespace Gui::HtmlText
