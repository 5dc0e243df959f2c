// DeviceWait: the wait of a device's one waiting thread on the device and a wake event, through an
// epoll set that keeps both registered from one wait to the next.
#pragma once

#include <cstdint>

#include "platform/EventPoll.h"
#include "platform/SerialDevice.h"
#include "platform/WakeEvent.h"

namespace Platform {

// A port's wait thread waits once per block it moves: poll() would add the device and the event to
// their wait queues and take them off again every time, and, on a tty, ask the line discipline
// twice. Here they stay registered (an EventPoll), a wait is one epoll_wait, and a change of what
// is wanted is one epoll_ctl. Used by one thread at a time. The descriptor is not owned and must
// outlive the object; should the epoll set not be made or kept (no descriptor or kernel memory
// left), every wait from then on falls back to poll().
class DeviceWait {
 public:
  explicit DeviceWait(int fd);
  DeviceWait(const DeviceWait&) = delete;
  DeviceWait& operator=(const DeviceWait&) = delete;

  // As SerialDevice::Wait: blocks until the device has input (wantInput), takes output
  // (wantOutput), hangs up or fails, `wake` is signalled, or timeoutMs (negative: no limit) pass.
  // A time-out or an interruption by a signal returns nothing found.
  SerialWait Wait(const WakeEvent& wake, bool wantInput, bool wantOutput, int timeoutMs);

 private:
  // Brings the registrations up to date; false when the set cannot be used.
  bool Register(int wakeFd, bool wantInput, bool wantOutput);
  SerialWait PollOnce(const WakeEvent& wake, bool wantInput, bool wantOutput, int timeoutMs) const;

  const int fd_;
  EventPoll poll_;
  bool failed_;              // the set could not be made or kept: poll() from now on
  bool added_ = false;       // the device is in the set
  int wakeFd_ = -1;          // the wake descriptor in the set
  bool wantInput_ = false;   // what the device is watched for
  bool wantOutput_ = false;
};

}  // namespace Platform
