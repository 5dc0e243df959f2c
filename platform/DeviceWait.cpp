// DeviceWait: the standing epoll set of a device and its wake event.
#include "platform/DeviceWait.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace Platform {
namespace {

// What the registrations carry, to tell the two apart in a wait's result.
constexpr uint64_t kDeviceTag = 0;
constexpr uint64_t kWakeTag = 1;

bool Control(int epoll, int op, int fd, uint32_t events, uint64_t tag) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = tag;
  return ::epoll_ctl(epoll, op, fd, &e) == 0;
}

}  // namespace

DeviceWait::DeviceWait(int fd) : fd_(fd) {}

DeviceWait::~DeviceWait() {
  if (epoll_ >= 0) ::close(epoll_);
}

bool DeviceWait::Register(int wakeFd, uint32_t want) {
  if (failed_) return false;
  if (epoll_ < 0) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    // A device registered with no events still reports a hang-up or an error, as poll() does.
    if (epoll_ < 0 || !Control(epoll_, EPOLL_CTL_ADD, fd_, want, kDeviceTag)) {
      failed_ = true;
      return false;
    }
    want_ = want;
  }
  if (wakeFd != wakeFd_) {
    if (wakeFd_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, wakeFd_, nullptr);
    wakeFd_ = -1;
    if (wakeFd >= 0) {
      if (!Control(epoll_, EPOLL_CTL_ADD, wakeFd, EPOLLIN, kWakeTag)) {
        failed_ = true;
        return false;
      }
      wakeFd_ = wakeFd;
    }
  }
  if (want != want_) {
    if (!Control(epoll_, EPOLL_CTL_MOD, fd_, want, kDeviceTag)) {
      failed_ = true;
      return false;
    }
    want_ = want;
  }
  return true;
}

SerialWait DeviceWait::Wait(const WakeEvent& wake, bool wantInput, bool wantOutput, int timeoutMs) {
  const uint32_t want = (wantInput ? EPOLLIN : 0u) | (wantOutput ? EPOLLOUT : 0u);
  if (!Register(wake.Valid() ? wake.Fd() : -1, want)) {
    return PollOnce(wake, wantInput, wantOutput, timeoutMs);
  }
  SerialWait w;
  epoll_event events[2];
  const int n = ::epoll_wait(epoll_, events, 2, timeoutMs);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag) {
      w.woken = true;
      continue;
    }
    w.input = (events[i].events & EPOLLIN) != 0;
    w.output = (events[i].events & EPOLLOUT) != 0;
    w.lost = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
  }
  return w;
}

SerialWait DeviceWait::PollOnce(const WakeEvent& wake, bool wantInput, bool wantOutput,
                                int timeoutMs) const {
  pollfd p[2] = {{fd_, static_cast<short>((wantInput ? POLLIN : 0) | (wantOutput ? POLLOUT : 0)), 0},
                 {wake.Fd(), POLLIN, 0}};
  SerialWait w;
  if (::poll(p, wake.Valid() ? 2 : 1, timeoutMs) <= 0) return w;
  w.input = (p[0].revents & POLLIN) != 0;
  w.output = (p[0].revents & POLLOUT) != 0;
  w.lost = (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  w.woken = wake.Valid() && (p[1].revents & POLLIN) != 0;
  return w;
}

}  // namespace Platform
