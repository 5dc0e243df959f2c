// CReadStream: what a port read from its device and its owner has not taken yet: the bytes, with
// the settings changes the device found among them in their places.
#include "engine/port/ReadStream.h"

#include <algorithm>

void CReadStream::Add(const uint8_t* data, size_t length) {
  bytes_.insert(bytes_.end(), data, data + length);
}

size_t CReadStream::Read(uint8_t* buffer, size_t length) {
  const size_t n = std::min(length, Offerable());
  std::copy_n(bytes_.begin(), n, buffer);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(n));
  for (size_t& ahead : changes_) ahead -= n;
  return n;
}

bool CReadStream::TakeDueChange() {
  if (changes_.empty() || changes_.front() != 0) return false;
  changes_.pop_front();
  return true;
}

CReadStream::Dropped CReadStream::Drop(size_t count) {
  Dropped dropped;
  dropped.bytes = std::min(count, bytes_.size());
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(dropped.bytes));
  while (!changes_.empty() && changes_.front() < dropped.bytes) {
    changes_.pop_front();
    ++dropped.changes;
  }
  for (size_t& ahead : changes_) ahead -= dropped.bytes;
  return dropped;
}

void CReadStream::Clear() {
  bytes_.clear();
  changes_.clear();
}
