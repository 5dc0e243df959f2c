// Small text helpers of the connection pages: markup escaping and cutting long names by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Gui::HtmlText {

// The text with "&", "<", ">", "\"" and "'" written as character references, so that it shows as
// typed inside element content and inside quoted attribute values.
std::string Escape(std::string_view text);

// A text of more than `limit` characters (UTF-8 code points) becomes its first `keep` characters
// followed by "..."; a shorter one, or one of exactly `limit`, is returned whole.
std::string Cut(std::string_view text, size_t limit, size_t keep);

// Replaces every `from` character by `to`.
std::string Replace(std::string text, char from, char to);

}  // namespace Gui::HtmlText
