// CBurstCounter: folds a burst of like events (connections refused, requests refused) into a few
// log lines instead of one line per event.
#pragma once

#include <cstdint>
#include <functional>

#include "Common/RefCounter.h"
#include "Timers/TimerDispatcher.h"

namespace Timers {

// The times of a CBurstCounter.
struct SBurstTimes {
  Millis quiet{10000};   // a burst ends after this long without an event
  Millis period{60000};  // while it goes on, its count is told at most this often
};

// A burst begins with an event while none is going on; the caller tells that first event in full
// (Count returns true). The events after it are only counted: their number goes to the teller once
// the burst has ended (no event for the quiet time, checked every quiet time, or End), and while
// the burst goes on, at most once per period. A burst whose later events number 0 tells nothing.
//
// Threads: Count and End from any thread. The teller runs on a timer thread of the dispatcher or on
// the thread that calls End, under this counter's lock, so tellings never overlap and never come
// after the destructor has returned; the teller must not call back into this counter. Its lock is
// taken before the dispatcher's and before whatever the teller takes (the log, a report).
class CBurstCounter {
 public:
  using Times = SBurstTimes;
  // Receives the number of events counted and not yet told (never 0).
  using Teller = std::function<void(uint64_t count)>;

  // dispatcher null: the process's (CTimerDispatcher::Default()).
  explicit CBurstCounter(Teller tell, Times times = Times(), CTimerDispatcher* dispatcher = nullptr);
  // Drops what is not told yet (call End first to tell it) and stops the timer.
  ~CBurstCounter();
  CBurstCounter(const CBurstCounter&) = delete;
  CBurstCounter& operator=(const CBurstCounter&) = delete;

  // One event now. True when it begins a burst: the caller tells this event itself.
  bool Count();
  // The burst ends now (its cause went away, or the owner stops): its untold count is told at once.
  void End();

 private:
  class CState;
  class CTick;
  const Common::Ptr<CState> state_;
};

}  // namespace Timers
