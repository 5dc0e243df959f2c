// WakeEvent: making, signalling, resetting and waiting on the eventfd.
#include "platform/WakeEvent.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace Platform {
namespace {

// Milliseconds on the monotonic clock, so a deadline does not move when the wall clock is set; for
// example tv_sec 5 and tv_nsec 2500000 give 5002.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

WakeEvent::Made WakeEvent::MakeEventFd() {
  Made made;
  made.fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (made.fd < 0) made.result = Result::FromErrno(errno, "eventfd");
  return made;
}

WakeEvent::WakeEvent() : WakeEvent(MakeEventFd()) {}

WakeEvent::WakeEvent(Maker make) : WakeEvent(make()) {}

// A negative descriptor always yields a failed Creation(): the maker's own failure when it gave
// one, else EIO, so Valid() false never comes with an Ok result.
WakeEvent::WakeEvent(Made made)
    : creation_(made.fd >= 0          ? Result::Ok()
                : !made.result.ok() ? made.result
                                    : Result::Fail("eventfd: no descriptor", EIO)),
      fd_(made.fd >= 0 ? made.fd : -1) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Signal() {
  if (fd_ < 0) return;
  // errno is restored because a failed write inside a signal handler would otherwise change the
  // errno that the interrupted code sees.
  const int saved = errno;
  const uint64_t one = 1;
  // EAGAIN: the counter is at its maximum, so the event is signalled already.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  errno = saved;
}

void WakeEvent::Reset() {
  if (fd_ < 0) return;
  uint64_t value = 0;
  // Reading takes the counter to zero; on this non-blocking descriptor an unsignalled event ends
  // the loop at once with EAGAIN.
  while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool WakeEvent::WaitFor(int64_t timeoutMs) const {
  if (fd_ < 0) return false;
  const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - NowMs();
      // Clamped to fit poll's int; a 3000 ms wait interrupted after 1200 ms polls again for the
      // 1800 ms left.
      wait = left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
    }
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, wait);
    if (n > 0) return (p.revents & POLLIN) != 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (deadline < 0 || NowMs() >= deadline) return false;
  }
}

}  // namespace Platform
