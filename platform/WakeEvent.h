// WakeEvent: an eventfd that wakes a thread waiting in poll.
#pragma once

#include "platform/Result.h"

namespace Platform {

// Signal() makes the event readable until Reset(); any thread may call either. Waiters poll Fd().
// A failed eventfd leaves Fd() at -1: waits then see no wake-ups, so callers check Valid().
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Signal();
  void Reset();
  // Waits until signalled or timeoutMs passed (negative: no limit); true when signalled.
  bool WaitFor(int timeoutMs) const;

 private:
  int fd_ = -1;
};

}  // namespace Platform
