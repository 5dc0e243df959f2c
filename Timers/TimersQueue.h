// CTimersQueue<T>: one kind of timer, armed and stopped by target, fired through T::OnTimer.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Common/RefCounter.h"
#include "Timers/TimerDispatcher.h"

namespace Timers {

template <class T>
class CTimersQueue;

// One armed timer of kind T. It holds a counted reference to its target, so the target outlives every
// callback that works on it, also one that runs while the owner stops the timer.
template <class T>
class TContext final : public CTimerEntry {
 public:
  using Target = typename T::Target;

  TContext(CTimersQueue<T>& queue, Common::Ptr<Target> target, bool periodic)
      : queue_(queue), target_(std::move(target)), periodic_(periodic) {}

  Target& target() const { return *target_; }
  bool periodic() const { return periodic_; }

 protected:
  void Fire() override;

 private:
  friend class CTimersQueue<T>;
  CTimersQueue<T>& queue_;
  const Common::Ptr<Target> target_;
  const bool periodic_;
};

// The timers of one kind. T is a tag that names the target type and handles the timer:
//   struct T { using Target = X;  // X derives from Common::CRefCounter
//              static void OnTimer(CTimersQueue<T>& queue, TContext<T>& context); };
// OnTimer runs on a pool thread of the dispatcher. It may call any operation of this queue, including
// DeleteTimer or RemoveTimer of its own timer; context.Cancelled() tells it whether the timer was
// stopped after it fell due. A one-shot timer leaves the queue by itself once its callback returned.
//
// Locking: mutex_ guards armed_; it is taken before the dispatcher's lock and never held while a
// callback runs, so every operation may be called while the caller holds its own locks. No operation
// waits for a running callback except the destructor.
template <class T>
class CTimersQueue {
 public:
  using Target = typename T::Target;
  using Context = TContext<T>;

  explicit CTimersQueue(CTimerDispatcher& dispatcher) : dispatcher_(dispatcher) {}
  // The process's queue of this kind on the default dispatcher, made on first use.
  static CTimersQueue& Instance() {
    static CTimersQueue instance(CTimerDispatcher::Default());
    return instance;
  }

  // Stops every armed timer and waits until the dispatcher's running callbacks have returned, so none
  // of them still uses this queue. Must not run inside a callback of this queue.
  ~CTimersQueue() {
    std::multimap<const Target*, Common::Ptr<Context>> armed;
    {
      std::lock_guard lock(mutex_);
      armed.swap(armed_);
      for (auto& [target, context] : armed) {
        dispatcher_.Cancel(*context);
      }
    }
    dispatcher_.WaitIdle();
  }
  CTimersQueue(const CTimersQueue&) = delete;
  CTimersQueue& operator=(const CTimersQueue&) = delete;

  // Arms a timer for `target` that falls due after `due` (negative counts as 0), and then every `due`
  // when periodic (a periodic timer needs a positive `due`). A target may be armed more than once;
  // each call makes its own timer. False when the target is null or the dispatcher is stopping.
  bool CreateTimer(Common::Ptr<Target> target, Millis due, bool periodic = false) {
    if (!target || (periodic && due <= Millis(0))) {
      return false;
    }
    Common::Ptr<Context> context(new Context(*this, target, periodic));
    std::lock_guard lock(mutex_);
    if (!dispatcher_.Schedule(context, due, periodic ? due : Millis(0))) {
      return false;
    }
    armed_.emplace(target.get(), std::move(context));
    return true;
  }

  // Stops the earliest armed timer of `target`; true when there was one. A callback of that timer that
  // already runs goes on to its end (it sees Cancelled()). Never waits.
  bool DeleteTimer(const Target* target) {
    Common::Ptr<Context> stopped;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = armed_.find(target);
    if (it == armed_.end()) {
      return false;
    }
    stopped = std::move(it->second);
    armed_.erase(it);
    dispatcher_.Cancel(*stopped);
    return true;
  }

  // Stops the timer of `context`, if it is still armed; meant for a callback that ends its own timer.
  void RemoveTimer(Context& context) {
    Common::Ptr<Context> stopped;
    std::lock_guard lock(mutex_);
    stopped = Take(context);
    dispatcher_.Cancel(context);
  }

  // Number of armed timers, all targets together.
  size_t ArmedCount() const {
    std::lock_guard lock(mutex_);
    return armed_.size();
  }
  // Number of armed timers of one target.
  size_t ArmedCount(const Target* target) const {
    std::lock_guard lock(mutex_);
    return armed_.count(target);
  }

  CTimerDispatcher& Dispatcher() const { return dispatcher_; }

 private:
  friend class TContext<T>;

  // A one-shot timer whose callback has returned leaves the set.
  void Forget(Context& context) {
    Common::Ptr<Context> done;
    std::lock_guard lock(mutex_);
    done = Take(context);
  }

  // Caller holds mutex_.
  Common::Ptr<Context> Take(Context& context) {
    auto [first, last] = armed_.equal_range(context.target_.get());
    for (auto it = first; it != last; ++it) {
      if (it->second.get() == &context) {
        Common::Ptr<Context> taken = std::move(it->second);
        armed_.erase(it);
        return taken;
      }
    }
    return nullptr;
  }

  CTimerDispatcher& dispatcher_;
  mutable std::mutex mutex_;
  std::multimap<const Target*, Common::Ptr<Context>> armed_;  // guarded by mutex_, oldest first per key
};

template <class T>
void TContext<T>::Fire() {
  T::OnTimer(queue_, *this);
  if (!periodic_) {
    queue_.Forget(*this);
  }
}

}  // namespace Timers
