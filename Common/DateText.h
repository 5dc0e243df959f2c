// DateToText and TextToDate: date and time as the fixed text "dd/mm/yyyy hh:mm:ss".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The moment in local time as "dd/mm/yyyy hh:mm:ss" (day first, 24-hour clock, leading zeros),
// whatever the process locale; fractions of a second are dropped. Any thread.
std::string DateToText(std::chrono::system_clock::time_point when);

// Reads a local date and time written day first: "d/m/yyyy" with an optional " h:mm" or " h:mm:ss"
// (one- or two-digit day, month and hour; blanks around the text are allowed). No value when the text
// has another form or names no real date or time (31/02, 24:00, minute 60). Any thread.
std::optional<std::chrono::system_clock::time_point> TextToDate(std::string_view text);
