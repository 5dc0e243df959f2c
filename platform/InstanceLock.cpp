// CInstanceLock: flock on a lock file.
#include "platform/InstanceLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/FileIo.h"
#include "platform/TextFile.h"

namespace Platform {

CInstanceLock::~CInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result CInstanceLock::Acquire(const std::string& path) {
  // A second Acquire on the same object fails with EALREADY instead of opening and locking again.
  if (fd_ >= 0) return Result::Fail("lock already held: " + path, EALREADY);
  const size_t slash = path.rfind('/');
  // The folder is made on a best-effort basis (slash > 0 skips a path right under "/"); a failure
  // shows up in the open that follows.
  if (slash != std::string::npos && slash > 0) (void)MakeFolders(path.substr(0, slash), 0755);
  const int fd = OpenCreating(path, O_RDWR, 0644);
  if (fd < 0) return Result::FromErrno(-fd, path);
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK. flock belongs to the open file, so
  // another open of the same path in this process conflicts too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return Result::FromErrno(err, path);
  }
  // The descriptor stays open for the object's life; the destructor's close releases the lock.
  fd_ = fd;
  return Result::Ok();
}

}  // namespace Platform
