// Reads the kernel's list of tty devices (/sys/class/tty): each tty's name, whether it sits on a
// device, that device's driver and the serial type the kernel reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Platform {

inline constexpr const char* kSysClassTty = "/sys/class/tty";

struct STtyEntry {
  std::string name;             // the entry's name, e.g. "ttyUSB0"
  bool hasDevice = false;       // the entry has a "device" link (virtual ttys and ptys have none)
  std::string driver;           // last part of the device's "driver" link; empty when none
  std::optional<long> type;     // the number in the entry's "type" file; none when absent or not a number
};

// The entries below root, sorted by name. A root that cannot be read gives an empty list; an entry
// whose parts cannot be read gives what could be read. Only small files are read (at most 64 bytes
// of "type"). Any thread.
std::vector<STtyEntry> ReadTtyClass(const std::string& root = kSysClassTty);

}  // namespace Platform
