// The page-update pool's threads and queue.
#include "gui/pages/UpdateTaskPool.h"

namespace Gui {

namespace {
std::atomic<int> sequenceCounter{-1};
}

int CUpdateTaskPool::NextSequence() { return sequenceCounter.fetch_add(1) + 1; }

CUpdateTaskPool::CUpdateTaskPool(UiLoop& loop, int threads) : loop_(loop), threads_(threads) {}

CUpdateTaskPool::~CUpdateTaskPool() { Stop(); }

void CUpdateTaskPool::Start() {
  {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_.load())
      return;
    started_ = true;
  }
  running_.store(threads_);
  for (int i = 0; i < threads_; ++i)
    workers_.emplace_back([this] { Work(); });
}

void CUpdateTaskPool::Stop() {
  std::deque<UpdateTaskPtr> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // On the loop's thread the wait runs the loop; it returns at once once the loop has quit.
  if (loop_.OnLoopThread())
    loop_.RunModal([this] { return running_.load() == 0; });
  for (std::thread& t : workers_)
    if (t.joinable())
      t.join();
  workers_.clear();
}

bool CUpdateTaskPool::Queue(UpdateTaskPtr task) {
  if (!task)
    return false;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopping_.load() || queue_.size() >= kMaxQueued)
      return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void CUpdateTaskPool::Work() {
  for (;;) {
    UpdateTaskPtr task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_.load() || !queue_.empty(); });
      if (stopping_.load())
        break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task->Run(NextSequence(), stopping_);
  }
  running_.fetch_sub(1);
  // Wakes a Stop that waits on the loop's thread (target 0 has no handler).
  loop_.Post(0, Message{});
}

}  // namespace Gui
