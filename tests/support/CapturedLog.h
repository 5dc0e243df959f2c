// CapturedLog: collects the lines the process's log writes while it lives, and waits for one.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace PvxTest {

// Takes the log's line sink for its lifetime (one at a time in a process) and gives it back empty.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Every line so far, oldest first.
  std::vector<std::string> Lines() const;
  // How many lines so far hold the text.
  size_t Count(const std::string& text) const;
  // Waits up to timeoutMs until `count` lines hold the text; true when they came.
  bool WaitFor(const std::string& text, int timeoutMs = 10000, size_t count = 1) const;

 private:
  size_t CountLocked(const std::string& text) const;  // caller holds mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace PvxTest
