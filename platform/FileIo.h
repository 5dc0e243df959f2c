// Small file helpers: files created with an exact mode, appending lines to a log file, and writing
// a whole buffer to a descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace Platform {

// Opens a file with the open flags, creating it when it is missing with exactly `mode` (whatever
// the umask) and, when given, the group `group` (a failed change of group is ignored); an existing
// file keeps its mode and owners. The descriptor is close-on-exec; -errno on failure.
int OpenCreating(const std::string& path, int flags, unsigned mode,
                 std::optional<uint32_t> group = std::nullopt);

// OpenCreating for appending to a log file; -errno on failure.
int OpenForAppend(const std::string& path, unsigned mode,
                  std::optional<uint32_t> group = std::nullopt);

// Writes every byte to the descriptor, going on after an interrupted write. A failure carries the
// errno of the write that failed (the bytes before it were written).
Result WriteAll(int fd, std::string_view bytes);

// Writes all bytes at the end of an append descriptor; fails as WriteAll.
Result AppendAll(int fd, std::string_view bytes);

// Closes a descriptor if it is valid.
void CloseFd(int fd);

}  // namespace Platform
