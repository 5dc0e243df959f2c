// CPacketScheduler: the two one-shot timers of packet forming, the wait before a send and the pause after.
#pragma once

#include <cstdint>
#include <mutex>

#include "Common/CSLock.h"
#include "Common/RefCounter.h"
#include "Timers/TimersQueue.h"

class CPackageTransfer;

// Owned by one CPackageTransfer (which keeps a counted reference until it is destroyed); armed timers
// hold further references, so a callback never runs on a freed scheduler. A callback reaches the
// transfer only under the transfer lock and only before Close, so it never runs on a destroyed one.
//
// Locking: mutex_ guards the delays and flags and is taken after the transfer lock; the timer queues'
// locks come after it. Callbacks take the transfer lock first.
class CPacketScheduler : public Common::CRefCounter {
 public:
  struct CThunkBefore {
    using Target = CPacketScheduler;
    static void OnTimer(Timers::CTimersQueue<CThunkBefore>& queue, Timers::TContext<CThunkBefore>& context);
  };
  struct CThunkSleepAfter {
    using Target = CPacketScheduler;
    static void OnTimer(Timers::CTimersQueue<CThunkSleepAfter>& queue,
                        Timers::TContext<CThunkSleepAfter>& context);
  };
  // The queues the two timers live on: the process's queues, or a test's on a manual clock.
  struct Queues {
    Timers::CTimersQueue<CThunkBefore>* before = nullptr;
    Timers::CTimersQueue<CThunkSleepAfter>* sleepAfter = nullptr;
    static Queues Default();
  };

  static constexpr int32_t kDefaultBeforeDelay = 1100;     // ms
  static constexpr int32_t kDefaultSleepAfterDelay = 1000; // ms

  CPacketScheduler(CPackageTransfer& owner, Common::Ptr<CCSLock> transferLock, Queues queues);

  // Arms the wait before sending (the pause after sending) unless it is armed already; true when a
  // timer was armed now.
  bool ArmBefore();
  bool ArmSleepAfter();
  // Stops both timers, never waiting for a running callback.
  void Cancel();

  bool BeforeArmed() const;
  bool SleepAfterArmed() const;

  // A positive delay replaces the stored one; 0 or below keeps it.
  void SetDelays(int32_t beforeMs, int32_t sleepAfterMs);
  int32_t BeforeDelay() const;
  int32_t SleepAfterDelay() const;

  // Stops the timers for good; later callbacks do nothing. Caller holds the transfer lock.
  void Close();

 private:
  void OnTimer(const Timers::CTimerEntry& context);

  CPackageTransfer* const owner_;  // used only under the transfer lock while !closing_
  const Common::Ptr<CCSLock> transferLock_;
  const Queues queues_;
  mutable std::mutex mutex_;
  int32_t beforeDelay_ = kDefaultBeforeDelay;          // guarded by mutex_
  int32_t sleepAfterDelay_ = kDefaultSleepAfterDelay;  // guarded by mutex_
  bool closing_ = false;                               // guarded by mutex_ (set under the transfer lock)
  bool beforeArmed_ = false;                           // guarded by mutex_
  bool sleepAfterArmed_ = false;                       // guarded by mutex_
};
