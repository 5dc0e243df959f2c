// MallocArenas: how many allocator arenas the process's threads share.
#include "platform/MallocArenas.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>

namespace Platform {

Result LimitMallocArenas(int count) {
  if (count < 1) return Result::FromErrno(EINVAL, "malloc arena limit");
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return Result::Ok();
  if (::mallopt(M_ARENA_MAX, count) != 1) return Result::FromErrno(EINVAL, "malloc arena limit");
  return Result::Ok();
}

}  // namespace Platform
