// PortApplication: a raw-mode application on a virtual port's pty.
#include "PortApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace PvxTest {

// The descriptor is opened non-blocking so that Write and Read can bound every wait with poll;
// O_NOCTTY keeps the pty from becoming the process's controlling terminal.
PortApplication::PortApplication(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  termios tio{};
  // When tcgetattr fails the descriptor is still kept, so Ok() is true but the line stays in its
  // old mode; cfmakeraw turns off echo and line editing so bytes pass unchanged.
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  fd_ = fd;
}

PortApplication::~PortApplication() { Close(); }

// Resetting fd_ makes a second call, such as the destructor's after an explicit Close, do nothing.
void PortApplication::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PortApplication::Write(const std::string& bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string PortApplication::Read(size_t count, int timeoutMs) const {
  std::string out;
  while (out.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    // timeoutMs bounds each wait, not the whole read, so the total can exceed it while bytes keep
    // trickling in.
    if (::poll(&p, 1, timeoutMs) <= 0) break;
    char buf[4096];
    // The read size is capped at what is still missing, so no byte past `count` is consumed.
    const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      break;
    }
  }
  return out;
}

}  // namespace PvxTest
