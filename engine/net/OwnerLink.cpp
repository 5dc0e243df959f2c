// COwnerLink: owner uses counted per thread, and a detach that waits for the others.
#include "engine/net/OwnerLink.h"

#include <algorithm>

// Runs only for a Use that came from Acquire with an owner; an empty or moved-from Use has a null
// link_ and releases nothing.
COwnerLink::Use::~Use() {
  if (link_ != nullptr) {
    link_->Release();
  }
}

COwnerLink::Use COwnerLink::Acquire() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (owner_ == nullptr) {
    return Use();
  }
  // One entry per Use, keyed by thread, so Release can only erase an entry with the caller's id;
  // two Uses on one thread leave one entry after the first ends.
  users_.push_back(std::this_thread::get_id());
  return Use(this, owner_);
}

void COwnerLink::Set(CUSocketOwner* owner) {
  std::lock_guard<std::mutex> guard(mutex_);
  owner_ = owner;
}

void COwnerLink::Release() {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = std::find(users_.begin(), users_.end(), std::this_thread::get_id());
  if (it != users_.end()) {
    users_.erase(it);
  }
  released_.notify_all();
}

void COwnerLink::Detach() {
  std::unique_lock<std::mutex> lock(mutex_);
  owner_ = nullptr;
  const auto self = std::this_thread::get_id();
  // owner_ is cleared first, so no new Use gets the owner. Entries of the caller pass: {self,
  // self} returns at once, while {self, other} waits for other's Release to notify.
  released_.wait(lock, [&] {
    return std::all_of(users_.begin(), users_.end(), [&](auto id) { return id == self; });
  });
}
