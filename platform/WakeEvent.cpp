// WakeEvent: an eventfd that wakes a thread waiting in poll.
#include "platform/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Signal() {
  const uint64_t one = 1;
  if (fd_ >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

void WakeEvent::Reset() {
  uint64_t value = 0;
  if (fd_ >= 0) {
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
  }
}

bool WakeEvent::WaitFor(int timeoutMs) const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace Platform
