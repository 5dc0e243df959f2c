// Numbers and words read from the texts of a connection's elements and settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace GUIConnections {

// A decimal number read the usual way: leading blanks, a sign, digits up to the first other
// character; no digits give 0; values beyond 32 bits are clamped.
int32_t LeadingNumber(std::string_view text);
// The same in 64 bits.
int64_t LeadingNumber64(std::string_view text);

// The whole text must be a signed 64-bit decimal number (blanks around it allowed).
std::optional<int64_t> StrictNumber64(std::string_view text);

// Compares ASCII letters without regard to case.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace GUIConnections
