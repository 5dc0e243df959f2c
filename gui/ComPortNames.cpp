// COM port names as the front end compares them, and the real serial ports of the machine.
#include "gui/ComPortNames.h"

#include <algorithm>

namespace Gui {
namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// True only for a non-empty name made wholly of ASCII letters, digits and underscores: "ttyS0"
// passes, while "" and "tty/0" fail.
bool IsPlainPortName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return IsAsciiAlnum(c) || c == '_'; });
}

// Upper-cases only names of the form COM plus one or more digits, in any letter case, so "com3"
// becomes "COM3". Names like "com", "comx" or "ttyS0" come back unchanged.
std::string NormalizePortName(std::string_view name) {
  std::string text(name);
  const bool comName = text.size() > 3 && AsciiUpper(text[0]) == 'C' && AsciiUpper(text[1]) == 'O' &&
                       AsciiUpper(text[2]) == 'M' &&
                       std::all_of(text.begin() + 3, text.end(), IsAsciiDigit);
  if (comName) std::transform(text.begin(), text.end(), text.begin(), AsciiUpper);
  return text;
}

// A tty counts as a real port when it has a device and a plain name, and either it names a driver
// other than serial8250 or its type is present and nonzero. A serial8250 entry whose type is
// absent or 0 is left out.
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
