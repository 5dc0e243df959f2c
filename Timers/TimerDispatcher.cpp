// CTimerDispatcher: the heap, the dispatching thread and the callback pool of the timer queues.
#include "Timers/TimerDispatcher.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "Common/Log.h"

namespace Timers {

namespace {
// The dispatcher whose callback runs on this thread, if any (WaitIdle must not wait for itself).
thread_local const CTimerDispatcher* tl_inCallbackOf = nullptr;
}  // namespace

CTimerDispatcher::CTimerDispatcher(size_t workers) : manual_(false) {
  // A request for 0 workers still gets one thread. The dispatching thread starts after the workers
  // exist.
  workers = std::max<size_t>(workers, 1);
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { WorkerLoop(); });
  }
  dispatcher_ = std::thread([this] { DispatchLoop(); });
}

// A manual dispatcher has no threads, so the destructor's joins do nothing.
CTimerDispatcher::CTimerDispatcher(ManualTag) : manual_(true) {}

std::unique_ptr<CTimerDispatcher> CTimerDispatcher::CreateManual() {
  return std::unique_ptr<CTimerDispatcher>(new CTimerDispatcher(ManualTag{}));
}

CTimerDispatcher& CTimerDispatcher::Default() {
  static CTimerDispatcher instance;
  return instance;
}

CTimerDispatcher::~CTimerDispatcher() {
  {
    std::lock_guard lock(mutex_);
    // stop_ is set under the lock so that both loops see it when they recheck their wait
    // conditions after the notifications.
    stop_ = true;
  }
  dispatchCv_.notify_all();
  workCv_.notify_all();
  if (dispatcher_.joinable()) {
    dispatcher_.join();
  }
  for (auto& worker : workers_) {
    worker.join();
  }
  // Released outside the lock: a target's destructor may cancel other timers of this dispatcher.
  std::vector<Common::Ptr<CTimerEntry>> heap;
  std::deque<Common::Ptr<CTimerEntry>> ready;
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : heap_) {
      // The index is reset so that a later Cancel of an entry someone still holds does not look it
      // up in the emptied heap.
      entry->heapIndex_ = CTimerEntry::kNotInHeap;
    }
    heap.swap(heap_);
    ready.swap(ready_);
  }
}

Clock::time_point CTimerDispatcher::Now() const {
  if (manual_) {
    std::lock_guard lock(mutex_);
    return manualNow_;
  }
  return Clock::now();
}

bool CTimerDispatcher::Schedule(const Common::Ptr<CTimerEntry>& entry, Millis due, Millis period) {
  if (!entry) {
    return false;
  }
  // The real clock is read before the lock is taken, which keeps the locked span short.
  const Clock::time_point now = manual_ ? Clock::time_point{} : Clock::now();
  std::unique_lock lock(mutex_);
  // scheduled_ is never cleared, so an entry that already fired or was cancelled cannot be
  // scheduled again.
  if (entry->scheduled_ || stop_) {
    return false;
  }
  entry->scheduled_ = true;
  entry->due_ = (manual_ ? manualNow_ : now) + std::max(due, Millis(0));
  entry->period_ = std::max(period, Millis(0));
  entry->seq_ = nextSeq_++;
  HeapPush(entry);
  // Only a new top changes how long the dispatching thread must sleep.
  const bool newTop = heap_.front() == entry;
  lock.unlock();
  if (newTop) {
    dispatchCv_.notify_one();
  }
  return true;
}

void CTimerDispatcher::Cancel(CTimerEntry& entry) {
  // This is declared before the guard, so it is destroyed after the unlock.
  Common::Ptr<CTimerEntry> removed;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  entry.cancelled_.store(true, std::memory_order_release);
  if (entry.heapIndex_ != CTimerEntry::kNotInHeap) {
    removed = HeapRemove(entry.heapIndex_);
  }
  // An entry already in ready_ is skipped by the worker that takes it.
}

void CTimerDispatcher::WaitIdle() {
  std::unique_lock lock(mutex_);
  // A callback of this dispatcher that calls WaitIdle is itself counted in running_, so one
  // running callback is allowed.
  const size_t self = tl_inCallbackOf == this ? 1 : 0;
  idleCv_.wait(lock, [&] { return (running_ <= self && ready_.empty()) || stop_; });
}

size_t CTimerDispatcher::PendingCount() const {
  std::lock_guard lock(mutex_);
  return heap_.size();
}

size_t CTimerDispatcher::Advance(Millis step) {
  if (!manual_) {
    return 0;
  }
  std::unique_lock lock(mutex_);
  const Clock::time_point target = manualNow_ + std::max(step, Millis(0));
  size_t ran = 0;
  // The heap is rechecked on each pass because RunLocked drops the lock and may re-push periodic
  // entries. For example, a 10 ms periodic timer due at 10, with Advance(35) from 0, fires at 10,
  // 20 and 30, returns 3 and leaves the clock at 35.
  while (!heap_.empty() && heap_.front()->due_ <= target) {
    Common::Ptr<CTimerEntry> entry = HeapRemove(0);
    // The clock shows each callback its own due time, so timers armed inside count from there.
    manualNow_ = std::max(manualNow_, entry->due_);
    // RunLocked decrements this when the callback is done.
    ++running_;
    RunLocked(lock, std::move(entry));
    ++ran;
  }
  manualNow_ = target;
  return ran;
}

void CTimerDispatcher::DispatchLoop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (heap_.empty()) {
      dispatchCv_.wait(lock);
      continue;
    }
    const Clock::time_point due = heap_.front()->due_;
    if (Clock::now() < due) {
      // A wakeup from a new top or a spurious wakeup loops back and rereads the top.
      dispatchCv_.wait_until(lock, due);
      continue;
    }
    // WaitIdle also waits for ready_, so a due entry never slips between the counts.
    ready_.push_back(HeapRemove(0));
    workCv_.notify_one();
  }
}

void CTimerDispatcher::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // stop_ wins over queued work; entries left in ready_ never run, and the destructor releases
    // them.
    workCv_.wait(lock, [this] { return stop_ || !ready_.empty(); });
    if (stop_) {
      return;
    }
    Common::Ptr<CTimerEntry> entry = std::move(ready_.front());
    ready_.pop_front();
    ++running_;
    RunLocked(lock, std::move(entry));
  }
}

void CTimerDispatcher::RunLocked(std::unique_lock<std::mutex>& lock, Common::Ptr<CTimerEntry> entry) {
  // A cancelled entry is not fired, but it still decrements running_ and is released below.
  if (!entry->Cancelled()) {
    lock.unlock();
    // The previous value is restored for a nested Advance run from inside another dispatcher's
    // callback.
    const CTimerDispatcher* outer = tl_inCallbackOf;
    tl_inCallbackOf = this;
    try {
      // Exceptions are logged, so a throwing callback neither ends the worker nor stops a periodic
      // timer from repeating.
      entry->Fire();
    } catch (const std::exception& e) {
      WriteLog(kLogEvents, std::string("Timer callback failed: ") + e.what());
    } catch (...) {
      WriteLog(kLogEvents, "Timer callback failed");
    }
    tl_inCallbackOf = outer;
    lock.lock();
    if (entry->period_ > Millis(0) && !entry->Cancelled() && !stop_) {
      // The next period counts from the planned time, but a late timer never fires in a burst.
      const Clock::time_point now = manual_ ? manualNow_ : Clock::now();
      // For example, with due 100, period 50 and the callback returning at 230, the next due is
      // max(150, 230) = 230, not 150 and then 200 straight away.
      entry->due_ = std::max(entry->due_ + entry->period_, now);
      entry->seq_ = nextSeq_++;
      HeapPush(entry);
      if (heap_.front() == entry) {
        dispatchCv_.notify_one();
      }
    }
  }
  --running_;
  // The entry's last reference may go here; release it without the lock (its target may use timers).
  lock.unlock();
  entry.reset();
  lock.lock();
  // Waiters are woken only after running_ has dropped and the entry is released.
  idleCv_.notify_all();
}

bool CTimerDispatcher::Earlier(const CTimerEntry& a, const CTimerEntry& b) const {
  // seq_ breaks ties, so entries with equal due times fire in scheduling order.
  return a.due_ < b.due_ || (a.due_ == b.due_ && a.seq_ < b.seq_);
}

void CTimerDispatcher::Place(size_t index, Common::Ptr<CTimerEntry> entry) {
  // Every move goes through here, which keeps heapIndex_ matching the slot.
  entry->heapIndex_ = index;
  heap_[index] = std::move(entry);
}

void CTimerDispatcher::HeapPush(Common::Ptr<CTimerEntry> entry) {
  heap_.emplace_back();
  Place(heap_.size() - 1, std::move(entry));
  SiftUp(heap_.size() - 1);
}

Common::Ptr<CTimerEntry> CTimerDispatcher::HeapRemove(size_t index) {
  Common::Ptr<CTimerEntry> removed = std::move(heap_[index]);
  removed->heapIndex_ = CTimerEntry::kNotInHeap;
  const size_t last = heap_.size() - 1;
  // The last entry fills the hole. It may belong above or below that slot, so it is sifted up
  // first, then down if it did not move.
  if (index != last) {
    Place(index, std::move(heap_[last]));
    heap_.pop_back();
    // The pointer is taken now because SiftUp may put a different entry at index.
    const CTimerEntry* moved = heap_[index].get();
    SiftUp(index);
    if (moved->heapIndex_ == index) {
      SiftDown(index);
    }
  } else {
    heap_.pop_back();
  }
  return removed;
}

void CTimerDispatcher::SiftUp(size_t index) {
  while (index > 0) {
    // Parent of i is (i-1)/2; its children are 2i+1 and 2i+2.
    const size_t parent = (index - 1) / 2;
    if (!Earlier(*heap_[index], *heap_[parent])) {
      break;
    }
    Common::Ptr<CTimerEntry> child = std::move(heap_[index]);
    Place(index, std::move(heap_[parent]));
    Place(parent, std::move(child));
    index = parent;
  }
}

void CTimerDispatcher::SiftDown(size_t index) {
  const size_t size = heap_.size();
  while (index < size) {
    size_t smallest = index;
    // At most two children are compared, and only those inside the heap.
    for (size_t child = 2 * index + 1; child <= 2 * index + 2 && child < size; ++child) {
      if (Earlier(*heap_[child], *heap_[smallest])) {
        smallest = child;
      }
    }
    if (smallest == index) {
      break;
    }
    Common::Ptr<CTimerEntry> parent = std::move(heap_[index]);
    Place(index, std::move(heap_[smallest]));
    Place(smallest, std::move(parent));
    index = smallest;
  }
}

}  // namespace Timers
