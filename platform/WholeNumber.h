// WholeNumber: a decimal number read from text that must hold nothing else.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace Platform {

// The text as a decimal number of type T (an optional '-' for signed types, then digits, nothing
// before or after); nullopt for empty text, any other character or a value outside T.
template <typename T>
std::optional<T> WholeNumber(std::string_view text) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace Platform
