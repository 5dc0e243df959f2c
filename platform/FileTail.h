// FileTail: reading the end of a file that another process appends to, and emptying such a file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Result.h"

namespace Platform {

struct FileTailRead {
  Result result;           // failure: the file could not be opened or read (error() is errno)
  std::string bytes;       // the last bytes of the file, at most the bound asked for
  bool fromStart = false;  // bytes begin at the file's first byte
};

// Reads the last `maxBytes` bytes of the file with positioned reads (no mapping), so a file that
// is truncated or appended to meanwhile gives a shorter or a slightly older tail, never a fault.
// An empty file reads as no bytes, fromStart set. Any thread.
FileTailRead ReadFileTail(const std::string& path, size_t maxBytes);

// Empties an existing file (never creates one). Fails with the errno of the open, for example
// EACCES when this user may not write it, or ENOENT when it does not exist.
Result TruncateExistingFile(const std::string& path);

}  // namespace Platform
