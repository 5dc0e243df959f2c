// LogText: makes outside texts (connection and application names) safe to put into a log line.
#pragma once

#include <string>
#include <string_view>

// The text without control characters: C0 (below 0x20), DEL and the C1 range (U+0080..U+009F in
// UTF-8), so that a name cannot break a log line or forge one. Other bytes stay as they are.
std::string StripControlCharacters(std::string_view text);
