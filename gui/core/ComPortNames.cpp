// COM port names as the front end compares them, and the real serial ports of the machine.
#include "gui/core/ComPortNames.h"

#include <algorithm>

namespace Gui {
namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool IsPlainPortName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return IsAsciiAlnum(c) || c == '_'; });
}

std::set<std::string> RealPortsFromTtys(const std::vector<Platform::STtyEntry>& ttys) {
  std::set<std::string> ports;
  for (const auto& tty : ttys) {
    if (!tty.hasDevice || !IsPlainPortName(tty.name)) continue;
    const bool ownDriver = !tty.driver.empty() && tty.driver != "serial8250";
    if (ownDriver || tty.type.value_or(0) != 0) ports.insert(NormalizePortName(tty.name));
  }
  return ports;
}

}  // namespace Gui
