// Small file helpers: appending lines to a log file.
#include "platform/FileIo.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool AppendAll(int fd, std::string_view bytes) { return WriteAll(fd, bytes); }

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace Platform
