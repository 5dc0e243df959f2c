// DescriptorDeadline: a watcher thread that shuts a socket down when an exchange takes too long.
#include "platform/DescriptorDeadline.h"

#include <sys/socket.h>

#include <chrono>
#include <system_error>

#include "platform/ThreadStart.h"

namespace Platform {

DescriptorDeadline::DescriptorDeadline(int fd, int ms) {
  // With no limit or no descriptor no thread is started, armed_ stays true, and Finish later
  // returns false at once.
  if (ms <= 0 || fd < 0) {
    return;
  }
  try {
    watcher_ = StartThread("deadline", [this, fd, ms] {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate form returns false only when the time ran out while done_ was still false.
      // The mutex is held across shutdown(), so Finish cannot set done_ between that check and the
      // shutdown.
      if (!wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
        expired_.store(true);
        ::shutdown(fd, SHUT_RDWR);
      }
    });
  } catch (const std::system_error&) {
    // watcher_ stays unjoinable here, so Finish and the destructor return at once.
    armed_ = false;
  }
}

DescriptorDeadline::~DescriptorDeadline() { Finish(); }

bool DescriptorDeadline::Finish() {
  if (!watcher_.joinable()) {
    return expired_.load();
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // done_ is set under the mutex so the watcher cannot check it and then sleep past this notify.
    done_ = true;
  }
  wake_.notify_all();
  watcher_.join();
  return expired_.load();
}

}  // namespace Platform
