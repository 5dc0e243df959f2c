// DeviceWait: the standing epoll set of a device and its wake event.
#include "platform/DeviceWait.h"

#include <poll.h>

namespace Platform {
namespace {

// What the registrations carry, to tell the two apart in a wait's result.
constexpr uint64_t kDeviceKey = 0;
constexpr uint64_t kWakeKey = 1;

}  // namespace

DeviceWait::DeviceWait(int fd) : fd_(fd), failed_(!poll_.Valid()) {}

bool DeviceWait::Register(int wakeFd, bool wantInput, bool wantOutput) {
  if (failed_) return false;
  if (!added_) {
    // A device watched for nothing still reports a hang-up or an error, as poll() does.
    failed_ = poll_.Watch(fd_, kDeviceKey, wantInput, wantOutput) != 0;
    added_ = !failed_;
  } else if (wantInput != wantInput_ || wantOutput != wantOutput_) {
    failed_ = poll_.Change(fd_, kDeviceKey, wantInput, wantOutput) != 0;
  }
  wantInput_ = wantInput;
  wantOutput_ = wantOutput;
  if (!failed_ && wakeFd != wakeFd_) {
    if (wakeFd_ >= 0) poll_.Remove(wakeFd_);
    wakeFd_ = -1;
    if (wakeFd >= 0) {
      failed_ = poll_.Watch(wakeFd, kWakeKey, true, false) != 0;
      if (!failed_) wakeFd_ = wakeFd;
    }
  }
  return !failed_;
}

SerialWait DeviceWait::Wait(const WakeEvent& wake, bool wantInput, bool wantOutput, int timeoutMs) {
  if (!Register(wake.Valid() ? wake.Fd() : -1, wantInput, wantOutput)) {
    return PollOnce(wake, wantInput, wantOutput, timeoutMs);
  }
  SerialWait w;
  EventPoll::Event events[2];
  const int n = poll_.Wait(events, timeoutMs);
  for (int i = 0; i < n; ++i) {
    const EventPoll::Event& e = events[i];
    if (e.key == kWakeKey) {
      w.woken = true;
    } else {
      w.input = e.readable;
      w.output = e.writable;
      w.lost = e.failed;
    }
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
