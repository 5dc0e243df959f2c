// CInstanceLock: flock on a lock file.
#include "platform/InstanceLock.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {

CInstanceLock::~CInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result CInstanceLock::Acquire(const std::string& path) {
  if (fd_ >= 0) return Result::Fail("lock already held: " + path, EALREADY);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Result::FromErrno(errno, path);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return Result::FromErrno(err, path);
  }
  fd_ = fd;
  return Result::Ok();
}

}  // namespace Platform
