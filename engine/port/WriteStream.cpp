// CWriteStream: what a port holds for its device, in the order it was taken: bytes, the marks of
// the changes behind them and the ends of sessions.
#include "engine/port/WriteStream.h"

#include <algorithm>
#include <utility>

void CWriteStream::Append(const uint8_t* data, size_t length) {
  tail_.insert(tail_.end(), data, data + length);
}

void CWriteStream::PutFront(const uint8_t* data, size_t length) {
  if (length == 0) return;
  if (head_ == out_.size()) {
    out_.assign(data, data + length);  // the common case: nothing waited before them
  } else {
    out_.erase(out_.begin(), out_.begin() + static_cast<long>(head_));
    out_.insert(out_.begin(), data, data + length);
  }
  head_ = 0;
  for (Mark& m : marks_) m.ahead += length;
}

std::span<const uint8_t> CWriteStream::Head() {
  if (head_ == out_.size()) {
    // The written part's storage goes to the writers, so a stream reuses two buffers.
    out_.clear();
    head_ = 0;
    out_.swap(tail_);
  }
  if (out_.empty()) {
    std::vector<uint8_t>().swap(out_);  // an idle port holds no memory
    std::vector<uint8_t>().swap(tail_);
    return {};
  }
  size_t length = out_.size() - head_;
  if (!marks_.empty()) length = std::min(length, marks_.front().ahead);
  return {out_.data() + head_, length};
}

void CWriteStream::Took(size_t count) {
  head_ += std::min(count, out_.size() - head_);
  Pass(count);
}

void CWriteStream::Pass(size_t count) {
  for (Mark& m : marks_) m.ahead -= std::min(m.ahead, count);
}

CWriteStream::Mark* CWriteStream::OpenLastMark() {
  if (marks_.empty()) return nullptr;
  Mark& last = marks_.back();
  return last.ahead == Bytes() && !last.reached ? &last : nullptr;
}

CWriteStream::Mark& CWriteStream::AddMark() {
  Mark mark;
  mark.id = ++lastMark_;
  mark.ahead = Bytes();
  marks_.push_back(mark);
  return marks_.back();
}

CWriteStream::Placed CWriteStream::MarkChange(bool busy) {
  if (marks_.empty() && Bytes() == 0 && !busy) return {};
  ++changes_;
  // No byte came since the last mark: it stands for this change too, unless it was found reached
  // (its changes may be made already).
  if (Mark* last = OpenLastMark()) {
    ++last->changes;
    return {last->id, false};
  }
  Mark& mark = AddMark();
  mark.changes = 1;
  return {mark.id, true};
}

bool CWriteStream::EndSession(bool busy) {
  if (marks_.empty() && Bytes() == 0 && !busy) return false;
  if (Mark* last = OpenLastMark()) {
    last->sessionEnd = true;  // the session's last change and its end are one place
    return false;
  }
  AddMark().sessionEnd = true;
  return true;
}

void CWriteStream::Watch(Clock::time_point now, size_t deviceUnsent) {
  Mark& mark = marks_.front();
  const size_t unsent = mark.ahead + deviceUnsent;
  if (!mark.movedAt || unsent < mark.unsent) {
    mark.movedAt = now;
    mark.unsent = unsent;
  }
}

CWriteStream::Plan CWriteStream::PlanWrites(Clock::time_point now, std::chrono::milliseconds bound,
                                            size_t deviceUnsent) {
  Plan plan;
  plan.held = !marks_.empty() && marks_.front().ahead == 0;
  plan.writable = Bytes() > 0 && !plan.held;
  if (!marks_.empty() && !marks_.front().reached) {
    // A wait that sees nothing move on ends by the first mark's bound.
    Watch(now, deviceUnsent);
    const auto left = bound - (now - *marks_.front().movedAt);
    const long long leftMs =
        std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(left).count());
    plan.boundMs = static_cast<int>(std::min<long long>(leftMs, bound.count() + 1LL));
  }
  return plan;
}

CWriteStream::Reached CWriteStream::Reach(Clock::time_point now, std::chrono::milliseconds bound,
                                          size_t deviceUnsent) {
  Reached reached;
  if (marks_.empty() || marks_.front().reached) return reached;  // its changes are being made
  Watch(now, deviceUnsent);
  Mark& mark = marks_.front();
  // Sent, or nothing before it has moved on for the bound (flow control, a device that takes
  // nothing): either way the change waits no longer.
  if (mark.unsent != 0 && now - *mark.movedAt < bound) return reached;
  if (mark.sessionEnd && mark.unsent > 0) {
    // Its session's drain is over: what is left of its bytes never reaches a later session.
    reached.dropped = DropHead(mark.ahead);
    reached.discardDevice = true;
    mark.unsent = 0;
  }
  mark.reached = true;
  reached.mark = mark.id;
  return reached;
}

bool CWriteStream::Release(uint64_t mark) {
  if (marks_.empty() || marks_.front().id != mark) return false;
  const Mark done = marks_.front();
  changes_ -= done.changes;
  marks_.pop_front();
  if (!marks_.empty() && done.movedAt && done.unsent > 0) {
    // It went at the bound, its bytes still unsent: the next mark waits for the same bytes, and
    // its wait counts from theirs, so marks behind a stopped line do not wait one bound each.
    Mark& next = marks_.front();
    next.movedAt = done.movedAt;
    next.unsent = next.ahead + (done.unsent - std::min(done.unsent, done.ahead));
  }
  return true;
}

size_t CWriteStream::DropHead(size_t count) {
  const size_t fromOut = std::min(count, out_.size() - head_);
  head_ += fromOut;
  const size_t fromTail = std::min(count - fromOut, tail_.size());
  tail_.erase(tail_.begin(), tail_.begin() + static_cast<long>(fromTail));
  Pass(fromOut + fromTail);
  return fromOut + fromTail;
}

bool CWriteStream::DropEndedSessions(size_t deviceUnsent) {
  const auto last = std::find_if(marks_.rbegin(), marks_.rend(),
                                 [](const Mark& m) { return m.sessionEnd && !m.reached; });
  if (last == marks_.rend()) return false;
  if (last->ahead == 0 && deviceUnsent == 0) return false;
  droppedDue_ += DropHead(last->ahead);
  return true;
}

size_t CWriteStream::TakeDropped() { return std::exchange(droppedDue_, 0); }

size_t CWriteStream::Purge(bool headInUse) {
  const size_t purged = Bytes();
  if (headInUse) {
    head_ = out_.size();  // the writer's bytes stay in memory until its write ends
  } else {
    std::vector<uint8_t>().swap(out_);
    head_ = 0;
  }
  std::vector<uint8_t>().swap(tail_);
  for (Mark& m : marks_) m.ahead = 0;  // nothing is ahead of them any more: they go now
  return purged;
}

std::vector<uint8_t> CWriteStream::Close() {
  // An ended session's bytes never wait for a later one: thrown away, counted for TakeDropped.
  const auto ended = std::find_if(marks_.rbegin(), marks_.rend(),
                                  [](const Mark& m) { return m.sessionEnd; });
  if (ended != marks_.rend()) droppedDue_ += DropHead(ended->ahead);
  std::vector<uint8_t> unwritten(out_.begin() + static_cast<long>(head_), out_.end());
  unwritten.insert(unwritten.end(), tail_.begin(), tail_.end());
  std::vector<uint8_t>().swap(out_);
  std::vector<uint8_t>().swap(tail_);
  head_ = 0;
  marks_.clear();
  changes_ = 0;
  return unwritten;
}
