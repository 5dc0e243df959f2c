// CActivityLog: the front end's process-wide store of activity lines, and LogActivity, through
// which every part of the front end reports what happened.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace Gui {

// Lines are numbered from 0 in the order they were appended, for the life of the store; a clear
// does not reuse numbers. The store keeps the newest kMaxLines lines (a peer that floods the log
// cannot grow it without bound); older ones are dropped from the front.
//
// Any thread: mutex_ guards every member below it.
class CActivityLog {
 public:
  static constexpr size_t kMaxLines = 50000;

  static CActivityLog& GetInstance();

  explicit CActivityLog(size_t maxLines = kMaxLines) : maxLines_(maxLines == 0 ? 1 : maxLines) {}

  // Appends the text, with the current local date and time in front when `withTime` ("dd/mm/yyyy
  // hh:mm:ss", the service log's form whatever the locale, and two blanks), control characters
  // escaped as the service log does (OneLogLine); returns the new line's number.
  size_t Append(const std::string& text, bool withTime);
  // How many lines the store holds now.
  size_t Count() const;
  // The number the next appended line will get.
  size_t End() const;
  // Copies of the held lines from position `first` on (none when first >= Count()).
  std::vector<std::string> LinesFrom(size_t first) const;

  struct Batch {
    size_t first = 0;                // the number of lines[0] (>= the number asked for)
    std::vector<std::string> lines;  // at most the count asked for
  };
  // Up to `maxCount` lines from number `first` on; lines dropped or cleared meanwhile are skipped.
  Batch Since(size_t first, size_t maxCount) const;
  // Every line held, in order (Save As).
  std::vector<std::string> Snapshot() const;
  void Clear();

 private:
  const size_t maxLines_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;  // guarded by mutex_
  size_t base_ = 0;                // guarded by mutex_: the number of lines_.front()
};

}  // namespace Gui

// CActivityLog::GetInstance().Append(text, true).
void LogActivity(const std::string& text);
