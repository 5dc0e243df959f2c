// WakeEvent: an eventfd that wakes a thread waiting in poll.
#include "platform/WakeEvent.h"

#include <unistd.h>

#include "platform/EventFd.h"

namespace Platform {

WakeEvent::WakeEvent() : fd_(CreateEventFd().fd) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Signal() {
  if (fd_ >= 0) (void)SignalEventFd(fd_);
}

void WakeEvent::Reset() {
  if (fd_ >= 0) ResetEventFd(fd_);
}

bool WakeEvent::WaitFor(int timeoutMs) const {
  if (fd_ < 0) return false;
  return WaitEventFd(fd_, timeoutMs);
}

}  // namespace Platform
