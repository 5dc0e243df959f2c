// ThreadStack: the stack size of the threads a process starts from now on.
#pragma once

#include <cstddef>

#include "platform/Result.h"

namespace Platform {

// The service runs two threads per connection, each with a shallow call depth: a smaller stack
// than the 8 MiB default keeps its address space (and the page tables behind it) in proportion.
inline constexpr size_t kServiceThreadStack = 1024 * 1024;

// Sets the stack size of every thread started afterwards (std::thread included). Call before the
// threads exist; fails when the size is below the system's minimum.
Result SetDefaultThreadStack(size_t bytes);

}  // namespace Platform
