// DescriptorDeadline: bounds a blocking exchange on a connected socket descriptor in time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Platform {

// While it lives, a watcher thread waits up to ms; when the time runs out first it shuts the
// descriptor down both ways (shutdown(2), never close), which ends every read, write or poll
// blocked on it at once. The caller must keep the descriptor open until the deadline is destroyed;
// the destructor cancels the watch and joins the thread. ms <= 0: no limit and no thread.
class DescriptorDeadline {
 public:
  DescriptorDeadline(int fd, int ms);
  ~DescriptorDeadline();
  DescriptorDeadline(const DescriptorDeadline&) = delete;
  DescriptorDeadline& operator=(const DescriptorDeadline&) = delete;

  // Ends the watch (joining the thread) and tells whether the time ran out first and the
  // descriptor was shut down. Later calls give the same answer.
  bool Finish();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;  // guarded by mutex_: the exchange ended before the deadline
  std::atomic<bool> expired_{false};
  std::thread watcher_;
};

}  // namespace Platform
