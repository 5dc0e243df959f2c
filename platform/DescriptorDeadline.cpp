// DescriptorDeadline: a watcher thread that shuts a socket down when an exchange takes too long.
#include "platform/DescriptorDeadline.h"

#include <sys/socket.h>

#include <chrono>

namespace Platform {

DescriptorDeadline::DescriptorDeadline(int fd, int ms) {
  if (ms <= 0 || fd < 0) {
    return;
  }
  watcher_ = std::thread([this, fd, ms] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
      expired_.store(true);
      ::shutdown(fd, SHUT_RDWR);
    }
  });
}

DescriptorDeadline::~DescriptorDeadline() { Finish(); }

bool DescriptorDeadline::Finish() {
  if (!watcher_.joinable()) {
    return expired_.load();
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  watcher_.join();
  return expired_.load();
}

}  // namespace Platform
