// CCache: keeps the newest undelivered bytes up to its limit.
#include "engine/packet/Cache.h"

#include <algorithm>
#include <utility>

void CCache::SetLimit(int32_t limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit;
  TrimTo(limit > 0 ? static_cast<size_t>(limit) : 0);
}

int32_t CCache::Limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

void CCache::Add(const uint8_t* data, size_t length) {
  std::lock_guard lock(mutex_);
  if (limit_ <= 0 || data == nullptr || length == 0) {
    return;
  }
  const size_t limit = static_cast<size_t>(limit_);
  if (length >= limit) {
    // The block alone fills the cache: only its newest bytes stay.
    bytes_.assign(data + (length - limit), data + length);
    return;
  }
  TrimTo(limit - length);  // room for the whole block
  bytes_.insert(bytes_.end(), data, data + length);
}

std::vector<uint8_t> CCache::Take() {
  std::vector<uint8_t> out;
  std::lock_guard lock(mutex_);
  out.swap(bytes_);
  return out;
}

size_t CCache::Size() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

void CCache::TrimTo(size_t keep) {
  if (bytes_.size() > keep) {
    bytes_.erase(bytes_.begin(), bytes_.end() - static_cast<std::ptrdiff_t>(keep));
  }
}
