// LeadingNumber: the whole number at the start of a text, read as the C library's atoi reads it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/WholeNumber.h"

namespace Gui {

// Blanks (space, \t to \r), an optional sign, then the digits up to the first other character.
// 0 when no digit follows; a value outside 32 bits is held at the nearer end of the range.
inline int32_t LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == i) return 0;
  // Digits beyond 64 bits are as far out of range as any others.
  constexpr int64_t kLimit = INT64_C(1) << 31;
  const int64_t n =
      std::min(Platform::WholeNumber<int64_t>(text.substr(i, end - i)).value_or(kLimit), kLimit);
  return static_cast<int32_t>(std::clamp<int64_t>(negative ? -n : n, INT32_MIN, INT32_MAX));
}

}  // namespace Gui
