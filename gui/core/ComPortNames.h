// COM port names as the front end compares and orders them, and which ttys are real serial ports.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connections/PortName.h"
#include "platform/TtyClass.h"

namespace Gui {

// True for a plain port name: letters, digits and '_' only, not empty.
bool IsPlainPortName(std::string_view name);
// The form a port name is compared in, shared with the service (connections/PortName.h).
using ::NormalizePortName;

// The order port names are listed in: shorter names first, names of equal length by character
// code (COM2 before COM10).
struct PortNameOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
};

// The real serial ports among the kernel's ttys: an entry with a device bound to a driver other
// than "serial8250" (whose unused placeholder ports every kernel lists), or whose serial type is
// not 0 (a port of that driver that found a UART). Entries without a device (virtual consoles,
// ptys) and names that are not plain never count.
std::set<std::string> RealPortsFromTtys(const std::vector<Platform::STtyEntry>& ttys);

}  // namespace Gui
