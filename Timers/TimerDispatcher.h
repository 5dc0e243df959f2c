// CTimerDispatcher: one clock, one heap of due times and a small pool that runs timer callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/RefCounter.h"

namespace Timers {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

class CTimerDispatcher;

// One scheduled timer. The dispatcher holds a counted reference while the entry is pending and while
// its callback runs, so a callback always sees a live entry. Fire runs on a pool thread (or, in manual
// mode, on the thread that advances the clock), never twice at once for the same entry.
class CTimerEntry : public Common::CRefCounter {
 public:
  // True once Cancel was called: a pending entry will not fire, a periodic one will not fire again.
  // A callback that is already running finds out here that it was stopped meanwhile.
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 protected:
  virtual void Fire() = 0;

 private:
  friend class CTimerDispatcher;
  static constexpr size_t kNotInHeap = static_cast<size_t>(-1);

  // All guarded by the dispatcher's mutex, except cancelled_ which is also read without it.
  Clock::time_point due_{};
  Millis period_{0};
  uint64_t seq_ = 0;                // ties between equal due times fire in scheduling order
  size_t heapIndex_ = kNotInHeap;
  bool scheduled_ = false;          // given to Schedule once; an entry is never scheduled twice
  std::atomic<bool> cancelled_{false};
};

// The timer engine behind every CTimersQueue. A real dispatcher owns one thread that sleeps until the
// earliest due time and hands due entries to a small pool of worker threads, so one slow callback does
// not hold back the timers of other connections. A manual dispatcher has no threads: its clock stands
// still until Advance moves it, and Advance runs the callbacks that fell due on the calling thread.
//
// Locking: one mutex guards the heap, the ready list and the worker bookkeeping; callbacks run without
// it. Schedule and Cancel never wait for a callback and may be called from inside callbacks.
class CTimerDispatcher {
 public:
  // A real dispatcher with `workers` callback threads (at least 1).
  explicit CTimerDispatcher(size_t workers = 4);
  // A dispatcher whose clock only moves through Advance; starts at Clock::time_point{}.
  static std::unique_ptr<CTimerDispatcher> CreateManual();
  // The process's dispatcher, made on first use, stopped at exit.
  static CTimerDispatcher& Default();

  // Stops the threads after the callbacks that run have returned; pending entries never fire and their
  // references are released. Must not be called from a callback of this dispatcher.
  ~CTimerDispatcher();
  CTimerDispatcher(const CTimerDispatcher&) = delete;
  CTimerDispatcher& operator=(const CTimerDispatcher&) = delete;

  Clock::time_point Now() const;

  // Arms `entry` to fire `due` from now (negative counts as 0); with a positive `period` it fires again
  // every period after each callback has returned, until cancelled. An entry is scheduled at most once;
  // a second call does nothing and returns false.
  bool Schedule(const Common::Ptr<CTimerEntry>& entry, Millis due, Millis period = Millis(0));
  // Stops `entry`: it leaves the heap at once; a running callback finishes but is not repeated. Never
  // blocks.
  void Cancel(CTimerEntry& entry);

  // Blocks until no callback of this dispatcher is running on another thread and nothing is queued to
  // run. Pending timers that are not yet due do not count. For shutdown paths and tests.
  void WaitIdle();

  // Manual mode only, one thread at a time: moves the clock forward and runs, in due order on this thread, every callback that
  // falls due up to the new time, including timers armed by those callbacks. Returns how many ran.
  size_t Advance(Millis step);
  // Number of entries that wait in the heap.
  size_t PendingCount() const;

 private:
  struct ManualTag {};
  explicit CTimerDispatcher(ManualTag);

  void DispatchLoop();
  void WorkerLoop();
  // Runs one entry's callback without the lock and puts a periodic one back; lock held on entry/exit.
  void RunLocked(std::unique_lock<std::mutex>& lock, Common::Ptr<CTimerEntry> entry);

  // The heap: ordered by (due_, seq_), each entry knowing its place for O(log n) removal.
  bool Earlier(const CTimerEntry& a, const CTimerEntry& b) const;
  void HeapPush(Common::Ptr<CTimerEntry> entry);
  Common::Ptr<CTimerEntry> HeapRemove(size_t index);
  void SiftUp(size_t index);
  void SiftDown(size_t index);
  void Place(size_t index, Common::Ptr<CTimerEntry> entry);

  const bool manual_;
  mutable std::mutex mutex_;
  std::condition_variable dispatchCv_;  // the heap's top changed, or stop
  std::condition_variable workCv_;      // ready_ gained an entry, or stop
  std::condition_variable idleCv_;      // a callback returned
  std::vector<Common::Ptr<CTimerEntry>> heap_;   // guarded by mutex_
  std::deque<Common::Ptr<CTimerEntry>> ready_;   // guarded by mutex_: due, waiting for a worker
  size_t running_ = 0;                           // guarded by mutex_: callbacks running now
  uint64_t nextSeq_ = 0;                         // guarded by mutex_
  Clock::time_point manualNow_{};                // guarded by mutex_ (manual mode)
  bool stop_ = false;                            // guarded by mutex_
  std::thread dispatcher_;
  std::vector<std::thread> workers_;
};

}  // namespace Timers
