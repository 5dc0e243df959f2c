// CUpdateCounter: atomic rewrite of the counter file.
#include "platform/UpdateCounter.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextFile.h"
#include "platform/WholeNumber.h"

namespace Platform {

uint64_t ReadUpdateCounter(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Room for the largest number, its line end and one byte more, which tells an overlong file.
  char buffer[32];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0 || static_cast<size_t>(n) == sizeof buffer) return 0;
  std::string_view text(buffer, static_cast<size_t>(n));
  if (text.ends_with('\n')) text.remove_suffix(1);
  return WholeNumber<uint64_t>(text).value_or(0);
}

CUpdateCounter::CUpdateCounter(std::string path) : path_(std::move(path)) {
  value_ = ReadUpdateCounter(path_);
}

uint64_t CUpdateCounter::Value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

Result CUpdateCounter::Pulse() {
  std::lock_guard lock(mutex_);
  const uint64_t next = value_ + 1;
  const size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) (void)MakeFolders(path_.substr(0, slash), 0755);
  const std::string temp = path_ + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Result::FromErrno(errno, temp);
  // Readable by every front end whatever the umask (a left-over temporary keeps its old mode).
  if (::fchmod(fd, 0644) != 0) {
    const int err = errno;
    ::close(fd);
    return Result::FromErrno(err, temp);
  }
  const std::string text = std::to_string(next) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return Result::FromErrno(err, temp);
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    const int renameErr = errno;
    ::unlink(temp.c_str());
    return Result::FromErrno(renameErr, path_);
  }
  value_ = next;
  return Result::Ok();
}

}  // namespace Platform
