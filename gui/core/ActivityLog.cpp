// The front end's activity-line store.
#include "gui/core/ActivityLog.h"

#include <algorithm>
#include <chrono>

#include "Common/DateText.h"

#include "Common/Log.h"

namespace Gui {
namespace {

// The same form as the service's log lines, so the two kinds of line read alike in one list.
std::string NowText() { return DateToText(std::chrono::system_clock::now()); }

}  // namespace

CActivityLog& CActivityLog::GetInstance() {
  static CActivityLog instance;
  return instance;
}

size_t CActivityLog::Append(const std::string& text, bool withTime) {
  // A value holding a line break must not add a line of its own to the view or the saved file.
  std::string line = withTime ? NowText() + "  " + OneLogLine(text) : OneLogLine(text);
  std::lock_guard<std::mutex> guard(mutex_);
  lines_.push_back(std::move(line));
  if (lines_.size() > maxLines_) {
    lines_.pop_front();
    ++base_;
  }
  return base_ + lines_.size() - 1;
}

size_t CActivityLog::Count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lines_.size();
}

size_t CActivityLog::End() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return base_ + lines_.size();
}

std::vector<std::string> CActivityLog::LinesFrom(size_t first) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (first >= lines_.size()) return {};
  return std::vector<std::string>(lines_.begin() + static_cast<std::ptrdiff_t>(first),
                                  lines_.end());
}

CActivityLog::Batch CActivityLog::Since(size_t first, size_t maxCount) const {
  std::lock_guard<std::mutex> guard(mutex_);
  Batch batch;
  batch.first = std::max(first, base_);
  const size_t end = base_ + lines_.size();
  if (batch.first >= end) {
    batch.first = end;
    return batch;
  }
  const auto from = lines_.begin() + static_cast<std::ptrdiff_t>(batch.first - base_);
  const size_t count = std::min(maxCount, end - batch.first);
  batch.lines.assign(from, from + static_cast<std::ptrdiff_t>(count));
  return batch;
}

std::vector<std::string> CActivityLog::Snapshot() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::vector<std::string>(lines_.begin(), lines_.end());
}

void CActivityLog::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  base_ += lines_.size();
  lines_.clear();
}

}  // namespace Gui

void LogActivity(const std::string& text) { Gui::CActivityLog::GetInstance().Append(text, true); }
