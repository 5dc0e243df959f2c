// CInstanceLock: an exclusive flock on a file, held while the object lives (one instance per folder).
#pragma once

#include <string>

#include "platform/Result.h"

namespace Platform {

class CInstanceLock {
 public:
  CInstanceLock() = default;
  ~CInstanceLock();
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;

  // Creates the file (and its folder) when missing and takes the lock without waiting. Fails with
  // EWOULDBLOCK when another process (or another CInstanceLock) holds it. The lock ends with the
  // object or the process.
  Result Acquire(const std::string& path);

 private:
  int fd_ = -1;
};

}  // namespace Platform
