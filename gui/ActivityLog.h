// CActivityLog: the front end's process-wide store of activity lines, and LogActivity, through
// which every part of the front end reports what happened.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Gui {

// Any thread: mutex_ guards lines_.
class CActivityLog {
 public:
  static CActivityLog& GetInstance();

  // Appends the text, with the current local date and time in front when `withTime` ("date time"
  // and two blanks); returns the new line's index.
  size_t Append(const std::string& text, bool withTime);
  size_t Count() const;
  // Copies of the lines from `first` on (none when first >= Count()).
  std::vector<std::string> LinesFrom(size_t first) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace Gui

// CActivityLog::GetInstance().Append(text, true).
void LogActivity(const std::string& text);
