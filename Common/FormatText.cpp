// FormatText: "%d" and "%s" substitution.
#include "Common/FormatText.h"

// Copies the format through once, taking arguments in order as each %d or %s directive is met.
std::string FormatTextArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size());
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    // The character after '%' is consumed even when it is no directive, so "100%%" comes out as
    // "100%%"; only %d or %s uses up an argument.
    const char kind = format[++i];
    const FormatArg* arg = next != args.end() ? &*next : nullptr;
    if (kind == 'd' || kind == 's') {
      if (arg != nullptr) {
        ++next;
      }
      if (kind == 'd' && arg != nullptr && std::holds_alternative<int32_t>(*arg)) {
        out += std::to_string(std::get<int32_t>(*arg));
        continue;
      }
      if (kind == 's' && arg != nullptr && std::holds_alternative<std::string_view>(*arg)) {
        out += std::get<std::string_view>(*arg);
        continue;
      }
    }
    out += '%';
    out += kind;
  }
  return out;
}
