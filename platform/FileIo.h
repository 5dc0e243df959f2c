// Small file helpers: appending lines to a log file, and writing a whole buffer to a descriptor.
#pragma once

#include <string>
#include <string_view>

#include "platform/Result.h"

namespace Platform {

// Opens (creating with mode 0644) a file for appending: the descriptor, or -errno on failure.
int OpenForAppend(const std::string& path);

// Writes every byte to the descriptor, going on after an interrupted write. A failure carries the
// errno of the write that failed (the bytes before it were written).
Result WriteAll(int fd, std::string_view bytes);

// Writes all bytes at the end of an append descriptor; fails as WriteAll.
Result AppendAll(int fd, std::string_view bytes);

// Closes a descriptor if it is valid.
void CloseFd(int fd);

}  // namespace Platform
