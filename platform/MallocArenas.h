// MallocArenas: how many allocator arenas the process's threads share.
#pragma once

#include "platform/Result.h"

namespace Platform {

// The allocator gives each thread that meets contention an arena of its own, up to eight per CPU,
// and every arena keeps pages resident of its own. The service runs two mostly idle threads per
// connection, so a few arenas serve it as well and keep its memory in proportion.
inline constexpr int kServiceMallocArenas = 4;

// Limits the arenas to `count` (at least 1). Call before the threads exist. A limit the user set
// in the environment (MALLOC_ARENA_MAX) is kept and this call does nothing.
Result LimitMallocArenas(int count);

}  // namespace Platform
