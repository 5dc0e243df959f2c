// WakeEvent: a manual-reset event on an eventfd, the one the code uses to wake threads waiting in
// poll.
#pragma once

#include <cstdint>

#include "platform/Result.h"

namespace Platform {

// Starts unsignalled; Signal() makes Fd() readable until Reset(), and a wait does not reset it.
// Any thread may call Signal, Reset and WaitFor at any time, and Signal also from a signal handler
// (it leaves errno as it was). The descriptor is non-blocking and close-on-exec, fixed for the
// object's life (so a thread may poll it while another signals) and closed by the destructor.
// A failed eventfd leaves Fd() at -1, Valid() false and Creation() saying why; Signal and Reset
// then do nothing and waits see no wake-ups, so callers check Valid().
class WakeEvent {
 public:
  // What making the descriptor gave: the descriptor, or -1 and the reason.
  struct Made {
    int fd = -1;
    Result result;
  };
  using Maker = Made (*)();
  // The system's eventfd, unsignalled.
  static Made MakeEventFd();

  WakeEvent();
  // Takes its descriptor from `make` in place of the system call (tests inject failures this way).
  explicit WakeEvent(Maker make);
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool Valid() const { return fd_ >= 0; }
  // Success, or why the descriptor could not be made.
  const Result& Creation() const { return creation_; }
  int Fd() const { return fd_; }
  void Signal();
  void Reset();
  // Waits until signalled or timeoutMs passed (negative: no limit); true when signalled, false
  // at once when not Valid(). The wait does not reset the event; an interrupted wait goes on
  // with the time that is left.
  bool WaitFor(int64_t timeoutMs) const;

 private:
  const Result creation_;
  const int fd_;

  explicit WakeEvent(Made made);
};

}  // namespace Platform
