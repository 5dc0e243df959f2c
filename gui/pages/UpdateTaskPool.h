// The page-update pool: five threads that run update tasks of any page, numbering them with one
// process-wide sequence counter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/core/UiLoop.h"
#include "gui/pages/UpdateHTMLTask.h"

namespace Gui {

class CUpdateTaskPool {
 public:
  static constexpr int kThreads = 5;
  static constexpr size_t kMaxQueued = 1000;  // bound on tasks waiting for a thread

  // `loop` is the UI loop the tasks' pages live on; it must outlive the pool.
  explicit CUpdateTaskPool(UiLoop& loop, int threads = kThreads);
  ~CUpdateTaskPool();  // Stop()
  CUpdateTaskPool(const CUpdateTaskPool&) = delete;
  CUpdateTaskPool& operator=(const CUpdateTaskPool&) = delete;

  void Start();
  // Ends the threads: tasks not yet taken are dropped unrun, running ones see every document
  // batch fail at once. On the loop's thread it keeps running the loop's messages while it
  // waits, so a task waiting for the UI thread is answered. Call before the pages are destroyed.
  // Idempotent.
  void Stop();

  // Any thread. The queue holds its own reference until a thread has run the task. False when
  // the pool is not running or the queue is full.
  bool Queue(UpdateTaskPtr task);

  // The next number of the process-wide sequence (the first is 0). Any thread.
  static int NextSequence();

 private:
  void Work();

  UiLoop& loop_;
  const int threads_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> running_{0};  // threads that have not ended yet

  std::mutex mutex_;  // guards queue_ and started_
  std::condition_variable wake_;
  std::deque<UpdateTaskPtr> queue_;
  bool started_ = false;

  std::vector<std::thread> workers_;  // the owner's thread only
};

}  // namespace Gui
