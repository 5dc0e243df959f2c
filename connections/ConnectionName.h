// Which connection names both programs take: the ones the service can store and bring back.
#pragma once

#include <cstddef>
#include <string_view>

// The longest name kept, in UTF-16 code units (a character outside the Basic Multilingual Plane,
// such as an emoji, counts twice).
inline constexpr size_t kMaxConnectionNameUnits = 260;

enum class ENameFault {
  None,
  Empty,
  TooLong,           // more than kMaxConnectionNameUnits
  ControlCharacter,  // a control character, or bytes that are no UTF-8: no message can carry it
};

// The first fault of a name, None when the service can store it and bring it back whole. Any
// other character is fine, '\', blanks at either end and names differing only in case included.
ENameFault CheckConnectionName(std::string_view name);
