// WakeEvent: an eventfd that wakes a thread waiting in poll.
#pragma once

#include "platform/Result.h"

namespace Platform {

// A manual-reset event: Signal() makes Fd() readable until Reset(). Any thread may call either,
// and Signal() also from a signal handler. The descriptor is closed by the destructor. A failed
// eventfd leaves Fd() at -1 and Valid() false (errno tells why); Signal and Reset then do nothing
// and waits see no wake-ups, so callers check Valid().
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
  // Waits until signalled or timeoutMs passed (negative: no limit); true when signalled. The
  // wait does not reset the event; an interrupted wait goes on with the time that is left.
  bool WaitFor(int timeoutMs) const;

 private:
  int fd_ = -1;
};

}  // namespace Platform
