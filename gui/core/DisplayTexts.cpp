// Display texts of connection and port states and of byte counts.
#include "connections/StatusElement.h"
#include "gui/core/DisplayTexts.h"

#include <array>
#include <charconv>

#include "Common/Texts.h"

namespace Gui {
namespace {

// Texts for the codes that have no Texts constant.
constexpr std::string_view kError = "Error";
constexpr std::string_view kCreated = "Created";
constexpr std::string_view kOpened = "Opened";
constexpr std::string_view kClosed = "Closed";

// "%0.2f <unit>" without the locale: to_chars always writes a point.
std::string TwoDecimals(double value, std::string_view unit) {
  // The largest value FormatBytes passes is about 8.6e9 GB, from the int64 maximum, and needs well
  // under 64 characters in fixed form. A failed conversion still yields "0.00".
  std::array<char, 64> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 2);
  std::string text = error == std::errc() ? std::string(buffer.data(), end) : std::string("0.00");
  text += ' ';
  text += unit;
  return text;
}

}  // namespace

// The codes are plain numbers here, where the port texts use the PortState constants.
std::optional<std::string_view> GetConnectionStateText(int32_t state) {
  switch (state) {
    case 0: return Texts::kDisconnected;
    case 1: return Texts::kConnected;
    case 2: return Texts::kListening;
    case 3: return Texts::kFull;
    case 4: return kError;
    default: return std::nullopt;
  }
}

std::optional<std::string_view> GetPortStateText(int32_t state) {
  switch (state) {
    case PortState::kNoVirtualPort: return kError;
    case PortState::kVirtualPortIdle: return kCreated;
    case PortState::kOpen: return kOpened;
    case PortState::kRealPortClosed: return kClosed;
    default: return std::nullopt;
  }
}

std::string FormatBytes(int64_t count) {
  if (count < 1024) return std::to_string(count) + " B";
  // Multiplying by 1/1024 is exact, as 1024 is a power of two. Example: 1536 gives 1.5 and "1.50
  // KB". 1048575 gives 1023.999..., which is below 1024 and rounds to "1024.00 KB". 1048576
  // reaches the MB branch as "1.00 MB".
  const double kb = static_cast<double>(count) * (1.0 / 1024);
  if (kb < 1024.0) return TwoDecimals(kb, "KB");
  const double mb = kb / 1024;
  if (mb < 1024.0) return TwoDecimals(mb, "MB");
  return TwoDecimals(mb / 1024, "GB");
}

}  // namespace Gui
