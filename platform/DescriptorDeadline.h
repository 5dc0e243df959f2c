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
// the destructor cancels the watch and joins the thread. ms <= 0: no limit and no thread. When the
// watcher thread cannot be made (the thread limit), the deadline is not armed: Armed() is false,
// and the caller must not begin an exchange it could not bound.
class DescriptorDeadline {
 public:
  DescriptorDeadline(int fd, int ms);
  ~DescriptorDeadline();
  DescriptorDeadline(const DescriptorDeadline&) = delete;
  DescriptorDeadline& operator=(const DescriptorDeadline&) = delete;

  // Ends the watch (joining the thread) and tells whether the time ran out first and the
  // descriptor was shut down. Later calls give the same answer.
  bool Finish();
  // False when a limit was asked for but its watcher thread could not be made.
  bool Armed() const { return armed_; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;  // guarded by mutex_: the exchange ended before the deadline
  std::atomic<bool> expired_{false};
  std::thread watcher_;
  bool armed_ = true;
};

}  // namespace Platform
