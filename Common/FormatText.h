// FormatText: the minimal text formatter of the system's messages ("%d" and "%s" only).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

// One argument of FormatText: a number for "%d" or a text for "%s".
using FormatArg = std::variant<int32_t, std::string_view>;

// Copies `format`, replacing "%d" with the next argument in decimal and "%s" with the next argument's
// text; a "%" followed by any other character is copied unchanged together with that character, and
// a lone "%" at the end stays. Inserted texts are never read as formats. A directive whose argument
// is missing or of the other kind is copied unchanged (and uses up the argument, if any).
std::string FormatTextArgs(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
std::string FormatText(std::string_view format, const Args&... args) {
  return FormatTextArgs(format, {FormatArg(args)...});
}
