// DescriptorLimit: the soft descriptor limit raised to the hard one.
#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>

namespace Platform {

Result RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return Result::FromErrno(errno, "getrlimit");
  if (limit.rlim_cur == limit.rlim_max) return Result::Ok();
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return Result::FromErrno(errno, "setrlimit");
  return Result::Ok();
}

}  // namespace Platform
