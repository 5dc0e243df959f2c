// A manual-reset event on an eventfd: create, signal, reset and wait.
#include "platform/EventFd.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

namespace Platform {

namespace {

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic, so a change of the wall clock does not stretch or shorten a deadline. Example: 5 s
  // and 250000000 ns give 5250 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

EventFdHandle CreateEventFd() {
  EventFdHandle handle;
  // The counter starts at 0 (unsignalled). Non-blocking, so ResetEventFd's read of an unsignalled
  // event returns EAGAIN instead of blocking.
  handle.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (handle.fd < 0) {
    handle.result = Result::FromErrno(errno, "eventfd");
  }
  return handle;
}

Result SignalEventFd(int fd) {
  const uint64_t one = 1;
  for (;;) {
    const ssize_t n = write(fd, &one, sizeof one);
    // Each signal adds 1 to the counter; any count above zero reads as signalled.
    if (n == static_cast<ssize_t>(sizeof one)) return Result::Ok();
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: the counter is at its maximum, so the event is signalled already.
    if (n < 0 && errno == EAGAIN) return Result::Ok();
    // A write that returns without writing 8 bytes and without an errno is reported as EIO.
    return Result::FromErrno(n < 0 ? errno : EIO, "eventfd write");
  }
}

void ResetEventFd(int fd) {
  uint64_t value = 0;
  // One read returns the whole counter and sets it to zero, however many signals were added.
  // EAGAIN (the counter is already zero) also ends the loop.
  while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool WaitEventFd(int fd, int64_t timeoutMs) {
  // -1 marks "no limit"; otherwise the wait is bounded by an absolute monotonic time.
  const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - NowMs();
      // The time left is clamped to what poll() takes. Example: a 10000 ms limit with 9990 ms gone
      // waits 10 ms, and a past deadline polls with 0.
      wait = left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
    }
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, wait);
    if (n > 0) return (p.revents & POLLIN) != 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A poll that timed out is re-checked against the clock, so one that returns before the
    // deadline waits again for the rest.
    if (deadline < 0 || NowMs() >= deadline) return false;
  }
}

}  // namespace Platform
