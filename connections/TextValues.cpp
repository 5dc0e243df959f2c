// Numbers and words read from the texts of a connection's elements and settings.
#include "connections/TextValues.h"

#include <limits>

namespace GUIConnections {
namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// For example, " -42x" gives -42, while "abc", "" and a lone "+" all give 0.
int64_t LeadingNumber64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number: its range is the larger one.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Digits are subtracted, so "123" runs 0, -1, -12, -123 and the sign is applied at the end. A
  // positive text equal to -kMin has no int64_t value, so the return clamps it to the maximum.
  int64_t value = 0;
  bool clamped = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // (kMin + digit) / 10 truncates toward zero, giving the least value from which value*10 -
    // digit stays at or above kMin. Once passed, value stays kMin and later digits change nothing.
    if (value < (kMin + digit) / 10) {
      clamped = true;
      value = kMin;
    } else if (!clamped) {
      value = value * 10 - digit;
    }
  }
  if (negative) {
    return value;
  }
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t LeadingNumber(std::string_view text) {
  const int64_t v = LeadingNumber64(text);
  if (v > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (v < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(v);
}

// Blanks are the space and \t through \r. More than 19 digits is refused before any conversion, so
// a 20-digit text with leading zeros is refused too.
std::optional<int64_t> StrictNumber64(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 19) {
    return std::nullopt;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  const int64_t v = LeadingNumber64(text);
  // 19 digits may still pass the range: the clamped value then differs from the text.
  if ((v == std::numeric_limits<int64_t>::max() && digits != "9223372036854775807") ||
      (v == std::numeric_limits<int64_t>::min() && digits != "9223372036854775808")) {
    return std::nullopt;
  }
  return v;
}

// Only a..z are folded. Other bytes, including those above 0x7F, must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace GUIConnections
