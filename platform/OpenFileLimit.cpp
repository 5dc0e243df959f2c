// OpenFileLimit: the number of descriptors the process may hold open.
#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

#include <cerrno>

namespace Platform {

Result RaiseOpenFileLimit(uint64_t* limit) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return Result::FromErrno(errno, "getrlimit");
  Result out;
  // Raise only when the soft limit is finite and below the hard one; an unlimited hard limit makes
  // the soft limit unlimited too.
  if (r.rlim_cur != RLIM_INFINITY && (r.rlim_max == RLIM_INFINITY || r.rlim_cur < r.rlim_max)) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      r = raised;
    } else {
      // A refused raise is returned as the error, but limit still receives the unchanged soft
      // limit.
      out = Result::FromErrno(errno, "setrlimit");
    }
  }
  if (limit != nullptr) *limit = r.rlim_cur == RLIM_INFINITY ? UINT64_MAX : r.rlim_cur;
  return out;
}

}  // namespace Platform
