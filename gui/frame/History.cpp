// Navigation::CHistory: entries, steps and removal.
#include "gui/frame/History.h"

#include <algorithm>

namespace Navigation {

// Keeps the page type, the title shown in the drop-down and the connection key; the name goes to
// the base class, where Equals and RemoveConnection find it.
CNextConnection::CNextConnection(int type, std::string name, std::string title, std::string key,
                                 Replay replay)
    : CBaseHistoryCommand(std::move(name)),
      type_(type),
      title_(std::move(title)),
      key_(std::move(key)),
      replay_(std::move(replay)) {}

void CNextConnection::Execute() {
  // An empty key is replayed as no key at all, so the page switch carries none.
  if (replay_) replay_(type_, key_.empty() ? std::nullopt : std::optional<std::string>(key_));
}

bool CNextConnection::Equals(const CBaseHistoryCommand& other) const {
  const auto* next = dynamic_cast<const CNextConnection*>(&other);
  // Type and key are left out, so two switches to the same title of the same connection count as
  // one entry even when their keys differ.
  return next != nullptr && next->title_ == title_ && next->ConnectionName() == ConnectionName();
}

void CHistory::Push(int type, const std::string& name, const std::string& title,
                    const std::string& key) {
  // The replay's own page switch calls Push again; while replaying it is ignored, so stepping
  // never reorders the entries.
  if (replaying_) return;
  auto entry = std::make_shared<CNextConnection>(type, name, title, key, replay_);
  // Going again to the newest page adds nothing and only makes it current.
  if (!entries_.empty() && entries_.front()->Equals(*entry)) {
    position_ = 0;
    return;
  }
  // With four entries only the oldest is dropped and the newer ones stay; below the limit the
  // entries newer than the current one are discarded before the new one goes in front.
  if (entries_.size() >= kMaxSize) {
    entries_.pop_back();
  } else if (position_ != 0) {
    // min covers "no entry current": with 3 entries and position 3 all 3 are erased.
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(position_, entries_.size())));
  }
  entries_.push_front(std::move(entry));
  position_ = 0;
}

void CHistory::Replay(size_t index) {
  position_ = index;
  replaying_ = true;
  const auto entry = entries_[index];  // the replay may change the queue
  entry->Execute();
  replaying_ = false;
}

void CHistory::StepNewer() {
  if (entries_.empty() || position_ == 0) return;
  // From "no entry current" with 3 entries, min(3, 3) - 1 replays index 2, the oldest.
  Replay(std::min(position_, entries_.size()) - 1);
}

void CHistory::StepOlder() {
  if (!CanStepOlder()) return;
  Replay(position_ + 1);
}

void CHistory::GoTo(size_t index) {
  if (index >= entries_.size()) return;
  Replay(index);
}

void CHistory::RemoveConnection(const std::string& name) {
  std::erase_if(entries_, [&](const auto& e) { return e->ConnectionName() == name; });
  // Set one past the oldest, so StepNewer reaches the oldest entry left.
  position_ = entries_.size();
}

void CHistory::Clear() {
  entries_.clear();
  position_ = 0;
}

}  // namespace Navigation
