// Display texts of connection and port states and of byte counts, as the connection list and the
// information page show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Gui {

// 0 "Disconnected", 1 "Connected", 2 "Listening", 3 "Full", 4 "Error"; any other code: none.
std::optional<std::string_view> GetConnectionStateText(int32_t state);
// 0 "Error", 1 "Created", 2 "Opened", 3 "Closed"; any other code: none.
std::optional<std::string_view> GetPortStateText(int32_t state);
// "<n> B" below 1024 (negative counts included), else the value in KB, MB or GB with two decimals
// and a point, whatever the process locale ("1.00 KB", "1024.00 KB", "1.50 MB").
std::string FormatBytes(int64_t count);

}  // namespace Gui
