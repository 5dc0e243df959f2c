// Small file helpers: appending lines to a log file.
#include "platform/FileIo.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

int OpenForAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  return fd >= 0 ? fd : -errno;
}

Result WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result::FromErrno(errno, "write");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Result::Ok();
}

Result AppendAll(int fd, std::string_view bytes) { return WriteAll(fd, bytes); }

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace Platform
