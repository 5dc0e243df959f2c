// CUpdateCounter: the counter file that tells readers a connection was updated (the update event).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Result.h"

namespace Platform {

// The file holds one decimal number and a line end. Each Pulse writes the next number to a
// temporary file in the same folder and renames it into place, so a reader sees the old number or
// the new one. A reader notices an update by a changed number. Any thread.
class CUpdateCounter {
 public:
  // Continues from the number in the file (ReadUpdateCounter), else from 0.
  explicit CUpdateCounter(std::string path);

  Result Pulse();
  uint64_t Value() const;

 private:
  const std::string path_;
  mutable std::mutex mutex_;
  uint64_t value_ = 0;  // guarded by mutex_
};

// The number in a counter file; 0 when it is missing or unreadable, or when it holds anything but
// one decimal number with an optional line end ("12abc" is no 12, so a counter starts afresh).
uint64_t ReadUpdateCounter(const std::string& path);

}  // namespace Platform
