// CapturedLog: the log's line sink kept in a list that tests can wait on.
#include "support/CapturedLog.h"

#include <algorithm>
#include <chrono>

#include "Common/Log.h"

namespace PvxTest {

CapturedLog::CapturedLog() {
  // Lines come from whichever thread logs, so each is appended under the mutex and waiters are
  // woken after it is released.
  CLog::Instance().SetLineSink([this](const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  });
}

// Clearing the sink here stops it calling into this object once it is destroyed.
CapturedLog::~CapturedLog() { CLog::Instance().SetLineSink(nullptr); }

std::vector<std::string> CapturedLog::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// The caller must hold mutex_. A line counts once however often it contains the text.
size_t CapturedLog::CountLocked(const std::string& text) const {
  return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

size_t CapturedLog::Count(const std::string& text) const {
  std::lock_guard lock(mutex_);
  return CountLocked(text);
}

// Lines logged before the call count too, so to wait for one more a caller passes its earlier
// Count plus one; false means the timeout came first.
bool CapturedLog::WaitFor(const std::string& text, int timeoutMs, size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return CountLocked(text) >= count; });
}

}  // namespace PvxTest
