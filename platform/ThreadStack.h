// ThreadStack: the stack size of the threads a process starts from now on.
#pragma once

#include <cstddef>

#include "platform/Result.h"

namespace Platform {

// True in a build with AddressSanitizer or ThreadSanitizer, whose instrumented frames are several
// times the size of plain ones.
inline constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// The service runs two threads per connection, each with a shallow call depth. A stack costs
// resident memory only for the pages its thread touches, but its whole size costs address space
// and the page tables behind it, once per thread: a stack far below the 8 MiB default keeps them
// in proportion. The service's deepest paths (owner handlers, name lookups, plug-in calls) pass
// its tests on a quarter of this size.
inline constexpr size_t kServiceThreadStack = (kSanitizedBuild ? 1024 : 256) * 1024;

// Sets the stack size of every thread started afterwards (std::thread included). Call before the
// threads exist; fails when the size is below the system's minimum.
Result SetDefaultThreadStack(size_t bytes);

}  // namespace Platform
