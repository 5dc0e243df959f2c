// SlowClose: background closes of ttys held back until the test releases them.
#include "support/SlowClose.h"

#include <unistd.h>

#include <chrono>
#include <climits>

#include "platform/BackgroundClose.h"

namespace PvxTest {

SlowClose::SlowClose() {
  // Each close draws a ticket number, announces itself to Started, then waits until released_
  // reaches that number or 10 s pass. The lock is held again when the wait returns, so the actual
  // closes run one at a time.
  Platform::SetBackgroundCloser([this](int fd) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int mine = ++started_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_ >= mine; });
    ::close(fd);
    ++ended_;
    changed_.notify_all();
  });
}

// INT_MAX frees every held close and any that begin later; waiting until ended_ equals started_
// before uninstalling keeps a running closer from outliving this object.
SlowClose::~SlowClose() {
  std::unique_lock<std::mutex> lock(mutex_);
  released_ = INT_MAX;
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::seconds(10), [this] { return ended_ == started_; });
  Platform::SetBackgroundCloser({});
}

// Frees only the closes begun so far: with 3 started, tickets 1 to 3 end and a fourth waits again.
void SlowClose::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = started_;
  changed_.notify_all();
}

bool SlowClose::Started(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return started_ >= count; });
}

}  // namespace PvxTest
