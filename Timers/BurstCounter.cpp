// CBurstCounter: the burst's state, its check timer and the tellings.
#include "Timers/BurstCounter.h"

#include <mutex>
#include <utility>

namespace Timers {

// What the counter and its timer share; the timer holds it while it may fire.
class CBurstCounter::CState : public Common::CRefCounter {
 public:
  CState(Teller tell, Times times, CTimerDispatcher& dispatcher)
      : dispatcher_(dispatcher), times_(times), tell_(std::move(tell)) {}

  bool Count();
  void End() {
    std::lock_guard lock(mutex_);
    if (inBurst_) FinishLocked();
  }
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    inBurst_ = false;
    StopTickLocked();
    tell_ = nullptr;
  }
  void OnTick(const CTimerEntry& tick);

 private:
  // Ends the burst and tells its untold count. Caller holds mutex_.
  void FinishLocked() {
    inBurst_ = false;
    StopTickLocked();
    TellLocked();
  }
  void TellLocked() {
    if (untold_ == 0) return;
    const uint64_t count = untold_;
    untold_ = 0;
    told_ = dispatcher_.Now();
    if (tell_) tell_(count);
  }
  void StopTickLocked() {
    if (!tick_) return;
    dispatcher_.Cancel(*tick_);
    tick_.reset();  // the tick's reference to this state goes with the dispatcher's
  }

  CTimerDispatcher& dispatcher_;
  const Times times_;
  std::mutex mutex_;
  Teller tell_;                      // guarded by mutex_
  bool closed_ = false;              // guarded by mutex_
  bool inBurst_ = false;             // guarded by mutex_
  uint64_t untold_ = 0;              // guarded by mutex_
  Clock::time_point last_{};         // guarded by mutex_: the latest event
  Clock::time_point told_{};         // guarded by mutex_: the burst's start or its latest telling
  Common::Ptr<CTimerEntry> tick_;    // guarded by mutex_: the check of the running burst
};

class CBurstCounter::CTick final : public CTimerEntry {
 public:
  explicit CTick(Common::Ptr<CState> state) : state_(std::move(state)) {}

 protected:
  void Fire() override { state_->OnTick(*this); }

 private:
  const Common::Ptr<CState> state_;
};

bool CBurstCounter::CState::Count() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  const Clock::time_point now = dispatcher_.Now();
  last_ = now;
  if (inBurst_) {
    ++untold_;
    return false;
  }
  inBurst_ = true;
  untold_ = 0;
  told_ = now;
  const Millis check = times_.quiet > Millis(0) ? times_.quiet : Millis(1);
  tick_ = Common::Ptr<CTimerEntry>(new CTick(Common::Ptr<CState>(this)));
  dispatcher_.Schedule(tick_, check, check);
  return true;
}

void CBurstCounter::CState::OnTick(const CTimerEntry& tick) {
  std::lock_guard lock(mutex_);
  if (tick_.get() != &tick) return;  // a check of a burst that has ended
  const Clock::time_point now = dispatcher_.Now();
  if (now - last_ >= times_.quiet) {
    FinishLocked();
  } else if (now - told_ >= times_.period) {
    TellLocked();
  }
}

CBurstCounter::CBurstCounter(Teller tell, Times times, CTimerDispatcher* dispatcher)
    : state_(new CState(std::move(tell), times,
                        dispatcher != nullptr ? *dispatcher : CTimerDispatcher::Default())) {}

CBurstCounter::~CBurstCounter() { state_->Close(); }

bool CBurstCounter::Count() { return state_->Count(); }

void CBurstCounter::End() { state_->End(); }

}  // namespace Timers
