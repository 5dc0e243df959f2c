// CPacketScheduler: arms, stops and fires the packet-forming timers of one transfer.
#include "engine/packet/PacketScheduler.h"

#include <utility>

#include "engine/packet/PackageTransfer.h"

// The process-wide queue singletons, one per timer kind.
CPacketScheduler::Queues CPacketScheduler::Queues::Default() {
  return Queues{&Timers::CTimersQueue<CThunkBefore>::Instance(),
                &Timers::CTimersQueue<CThunkSleepAfter>::Instance()};
}

// The queue hands over the scheduler it holds a reference to; both thunks just forward to OnTimer.
void CPacketScheduler::CThunkBefore::OnTimer(Timers::CTimersQueue<CThunkBefore>&,
                                             Timers::TContext<CThunkBefore>& context) {
  context.target().OnTimer(context);
}

void CPacketScheduler::CThunkSleepAfter::OnTimer(Timers::CTimersQueue<CThunkSleepAfter>&,
                                                 Timers::TContext<CThunkSleepAfter>& context) {
  context.target().OnTimer(context);
}

CPacketScheduler::CPacketScheduler(CPackageTransfer& owner, Common::Ptr<CCSLock> transferLock,
                                   Queues queues)
    : owner_(&owner), transferLock_(std::move(transferLock)), queues_(queues) {}

bool CPacketScheduler::ArmBefore() {
  std::lock_guard lock(mutex_);
  if (beforeArmed_ || closing_) {
    return false;
  }
  // The queue gets a counted reference to this scheduler, so it stays alive until the timer fires
  // or is deleted. The flag stays set after firing; the owner's flush clears it through Cancel.
  beforeArmed_ = queues_.before->CreateTimer(Common::Ptr<CPacketScheduler>(this),
                                             Timers::Millis(beforeDelay_));
  return beforeArmed_;
}

bool CPacketScheduler::ArmSleepAfter() {
  std::lock_guard lock(mutex_);
  if (sleepAfterArmed_ || closing_) {
    return false;
  }
  sleepAfterArmed_ = queues_.sleepAfter->CreateTimer(Common::Ptr<CPacketScheduler>(this),
                                                     Timers::Millis(sleepAfterDelay_));
  return sleepAfterArmed_;
}

// Timers are found by this pointer. Cancel clears both flags, so the next Arm call creates a timer
// again.
void CPacketScheduler::Cancel() {
  std::lock_guard lock(mutex_);
  if (beforeArmed_) {
    queues_.before->DeleteTimer(this);
    beforeArmed_ = false;
  }
  if (sleepAfterArmed_) {
    queues_.sleepAfter->DeleteTimer(this);
    sleepAfterArmed_ = false;
  }
}

bool CPacketScheduler::BeforeArmed() const {
  std::lock_guard lock(mutex_);
  return beforeArmed_;
}

bool CPacketScheduler::SleepAfterArmed() const {
  std::lock_guard lock(mutex_);
  return sleepAfterArmed_;
}

void CPacketScheduler::SetDelays(int32_t beforeMs, int32_t sleepAfterMs) {
  std::lock_guard lock(mutex_);
  if (beforeMs > 0) {
    beforeDelay_ = beforeMs;
  }
  if (sleepAfterMs > 0) {
    sleepAfterDelay_ = sleepAfterMs;
  }
}

int32_t CPacketScheduler::BeforeDelay() const {
  std::lock_guard lock(mutex_);
  return beforeDelay_;
}

int32_t CPacketScheduler::SleepAfterDelay() const {
  std::lock_guard lock(mutex_);
  return sleepAfterDelay_;
}

// closing_ is set and the mutex released before Cancel, which takes the same non-recursive mutex
// again. The caller holds the transfer lock, so a callback waiting for it sees closing_ and
// returns.
void CPacketScheduler::Close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  Cancel();
}

// The transfer lock comes before mutex_, keeping the lock order the transfer uses. Either timer
// ends in the owner's flush.
void CPacketScheduler::OnTimer(const Timers::CTimerEntry& context) {
  CCSLock::Guard guard(*transferLock_);
  {
    std::lock_guard lock(mutex_);
    if (closing_) {
      return;
    }
  }
  owner_->OnPacketTimer(context);
}
