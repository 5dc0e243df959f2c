// Small file helpers: files created with an exact mode, appending lines to a log file.
#include "platform/FileIo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

int OpenCreating(const std::string& path, int flags, unsigned mode, std::optional<uint32_t> group) {
  // Close-on-exec on every path, both the creating and the plain open.
  flags |= O_CLOEXEC;
  // A file removed between the two opens is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_EXCL tells whether this call made the file; only then is the mode forced and the group
    // changed.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      // open()'s mode is reduced by the umask (0660 under umask 022 would give 0640), so fchmod
      // sets it exactly. On failure the file just made is removed.
      if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return -err;
      }
      // uid -1 leaves the owner as it is; a failed change of group is ignored.
      if (group) (void)!::fchown(fd, static_cast<uid_t>(-1), *group);
      return fd;
    }
    // EEXIST: the file is already there, so it is opened without O_CREAT and keeps its own mode
    // and owners.
    if (errno != EEXIST) return -errno;
    fd = ::open(path.c_str(), flags);
    if (fd >= 0) return fd;
    // ENOENT: the file was removed between the two opens, so creation is tried again, three times
    // at most, then -ENOENT.
    if (errno != ENOENT) return -errno;
  }
  return -ENOENT;
}

int OpenForAppend(const std::string& path, unsigned mode, std::optional<uint32_t> group) {
  return OpenCreating(path, O_WRONLY | O_APPEND, mode, group);
}

Result WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result::FromErrno(errno, "write");
    }
    // A short write leaves the rest for the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Result::Ok();
}

Result AppendAll(int fd, std::string_view bytes) { return WriteAll(fd, bytes); }

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace Platform
