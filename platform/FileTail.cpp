// FileTail: positioned reads of a file's end, and truncation of an existing file.
#include "platform/FileTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

FileTailRead ReadFileTail(const std::string& path, size_t maxBytes) {
  FileTailRead read;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    read.result = Result::FromErrno(errno, path);
    return read;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    read.result = Result::FromErrno(errno, path);
    close(fd);
    return read;
  }
  // A size of zero or below (such as a size the system does not report) reads as an empty file.
  const auto size = static_cast<size_t>(info.st_size > 0 ? info.st_size : 0);
  // Example: size 1000 and maxBytes 300 give start 700, 300 bytes and fromStart false; size 200
  // gives start 0, 200 bytes and fromStart true.
  const size_t start = size > maxBytes ? size - maxBytes : 0;
  read.fromStart = start == 0;
  read.bytes.resize(size - start);
  size_t done = 0;
  while (done < read.bytes.size()) {
    // pread at an explicit offset leaves the file position alone; it may return fewer bytes than
    // asked, hence the loop.
    const ssize_t n = pread(fd, read.bytes.data() + done, read.bytes.size() - done,
                            static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.result = Result::FromErrno(errno, path);
      // On a read error no partial tail is returned, only the failure.
      read.bytes.clear();
      close(fd);
      return read;
    }
    if (n == 0) break;  // truncated since fstat: keep what was there
    done += static_cast<size_t>(n);
  }
  // Shrinks to what was actually read when the file became shorter after fstat.
  read.bytes.resize(done);
  close(fd);
  return read;
}

Result TruncateExistingFile(const std::string& path) {
  // No O_CREAT, so a missing file fails with ENOENT. O_NOCTTY keeps a terminal opened here from
  // becoming the controlling terminal.
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Result::FromErrno(errno, path);
  close(fd);
  return Result::Ok();
}

}  // namespace Platform
