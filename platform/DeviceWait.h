// DeviceWait: the wait of a device's one waiting thread on the device and a wake event, through an
// epoll set that keeps both registered from one wait to the next.
#pragma once

#include <cstdint>

#include "platform/SerialDevice.h"
#include "platform/WakeEvent.h"

namespace Platform {

// A port's wait thread waits once per block it moves: poll() would add the device and the event to
// their wait queues and take them off again every time, and, on a tty, ask the line discipline
// twice. Here they stay registered, a wait is one epoll_wait, and a change of what is wanted is
// one epoll_ctl. Used by one thread at a time. The descriptor is not owned and must outlive the
// object; should the epoll set not be made (no descriptor left), every wait falls back to poll().
class DeviceWait {
 public:
  explicit DeviceWait(int fd);
  ~DeviceWait();
  DeviceWait(const DeviceWait&) = delete;
  DeviceWait& operator=(const DeviceWait&) = delete;

  // As SerialDevice::Wait: blocks until the device has input (wantInput), takes output
  // (wantOutput), hangs up or fails, `wake` is signalled, or timeoutMs (negative: no limit) pass.
  // A time-out or an interruption by a signal returns nothing found.
  SerialWait Wait(const WakeEvent& wake, bool wantInput, bool wantOutput, int timeoutMs);

 private:
  // Makes the set or brings its registrations up to date; false when it cannot be used.
  bool Register(int wakeFd, uint32_t want);
  SerialWait PollOnce(const WakeEvent& wake, bool wantInput, bool wantOutput, int timeoutMs) const;

  const int fd_;
  int epoll_ = -1;         // -1 until the first wait; stays -1 when it cannot be made
  bool failed_ = false;    // the set could not be made or kept: poll() from now on
  int wakeFd_ = -1;        // the wake descriptor registered
  uint32_t want_ = 0;      // the device's events registered
};

}  // namespace Platform
