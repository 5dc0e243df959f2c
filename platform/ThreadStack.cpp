// ThreadStack: the stack size of the threads a process starts from now on.
#include "platform/ThreadStack.h"

#include <pthread.h>

namespace Platform {

Result SetDefaultThreadStack(size_t bytes) {
  pthread_attr_t attr;
  int err = ::pthread_getattr_default_np(&attr);
  if (err != 0) return Result::FromErrno(err, "pthread_getattr_default_np");
  err = ::pthread_attr_setstacksize(&attr, bytes);
  if (err == 0) err = ::pthread_setattr_default_np(&attr);
  ::pthread_attr_destroy(&attr);
  return err == 0 ? Result::Ok() : Result::FromErrno(err, "thread stack size");
}

}  // namespace Platform
