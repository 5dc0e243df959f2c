// COM port names as the front end compares them, and which ttys of the machine are real serial ports.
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

// The real serial ports among the kernel's ttys: an entry with a device bound to a driver other than
// "serial8250" (whose unused placeholder ports every kernel lists), or whose serial type is not 0
// (a port of that driver that found a UART).
// Entries without a device (virtual consoles, ptys) and names that are not plain never count.
std::set<std::string> RealPortsFromTtys(const std::vector<Platform::STtyEntry>& ttys);

}  // namespace Gui
