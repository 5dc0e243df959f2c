// The character devices of one folder (links followed): where the ports of a redirected device
// folder (PVX_DEV_DIR) are found, since the kernel's tty list only knows /dev.
#pragma once

#include <string>
#include <vector>

namespace Platform {

// Names of the entries of `dir` that are (or link to) character devices, sorted; empty when the
// folder cannot be read. Any thread.
std::vector<std::string> CharDevicesIn(const std::string& dir);

}  // namespace Platform
