// DeviceHolder: which process holds a device open, found through /proc.
#pragma once

#include <string>

namespace Platform {

// Longest process name returned (longer names are cut).
inline constexpr size_t kHolderNameLimit = 256;

// The name (/proc/PID/comm) of a process other than this one that has the file at `path` open (that
// very file: a file another mount namespace shows at the same path is not it); empty when none is
// found (or /proc cannot be read). Walks every process's descriptors: call it on events,
// not in a loop.
std::string ProcessHoldingDevice(const std::string& path);

}  // namespace Platform
