// CStopEvent: a manual-reset event that ends a series of outgoing connect attempts.
#pragma once

#include <memory>

#include "platform/WakeEvent.h"

// Starts unsignalled; Signal() makes it signalled for good. Every holder of the shared pointer
// holds the same event (what a duplicated handle was), and the descriptor is closed when the last
// holder lets go. Safe from any thread. Fd() is readable while signalled, so a thread can wait on
// it in one poll together with its socket; -1 when the event could not be made (Ok() false).
class CStopEvent {
 public:
  CStopEvent() = default;
  CStopEvent(const CStopEvent&) = delete;
  CStopEvent& operator=(const CStopEvent&) = delete;

  bool Ok() const { return waker_.Valid(); }
  int Fd() const { return waker_.Fd(); }
  void Signal() { waker_.Signal(); }
  bool IsSignalled() const;
  // Waits up to ms (negative: without limit); true when the event is (or becomes) signalled,
  // false when the time passed first.
  bool WaitFor(int ms) const;

 private:
  Platform::WakeEvent waker_;
};
using CStopEventPtr = std::shared_ptr<CStopEvent>;
