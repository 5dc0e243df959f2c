// CSyncBuffer: growth by a fifth, appends under the lock.
#include "Common/SyncBuffer.h"

#include <cstring>
#include <limits>
#include <new>

// newSize 10 gives 12. newSize 1 gives 1, so a one-byte buffer grows by exactly one. newSize
// 2000000000 gives 2400000000 in 64 bits, which is clamped to INT32_MAX.
int32_t CSyncBuffer::GrownCapacity(int32_t newSize) {
  const int64_t grown = static_cast<int64_t>(newSize) * 6 / 5;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(grown > kMax ? kMax : grown);
}

int32_t CSyncBuffer::Resize(int32_t newSize) {
  std::lock_guard lock(mutex_);
  if (newSize < 0) {
    return size_;
  }
  if (newSize > capacity_) {
    const int32_t capacity = GrownCapacity(newSize);
    // nothrow turns a failed allocation into a null pointer, which is reported as an unchanged
    // size instead of an exception.
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
    if (!grown) {
      return size_;
    }
    if (size_ > 0) {
      std::memcpy(grown.get(), data_.get(), static_cast<size_t>(size_));
    }
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  // Shrinking only lowers size_. The allocation and the bytes beyond the new size are kept.
  size_ = newSize;
  return size_;
}

int32_t CSyncBuffer::AppendByte(uint8_t byte) {
  std::lock_guard lock(mutex_);
  const int32_t old = size_;
  // Checking for INT32_MAX first keeps old + 1 from overflowing. Resize takes the recursive lock
  // again, and returning the old size means growth failed.
  if (old == std::numeric_limits<int32_t>::max() || Resize(old + 1) == old) {
    return 0;
  }
  data_[static_cast<size_t>(old)] = byte;
  return old;
}

int32_t CSyncBuffer::Append(int32_t count, const uint8_t* bytes) {
  if (count <= 0 || bytes == nullptr) {
    return 0;
  }
  std::lock_guard lock(mutex_);
  const int32_t old = size_;
  // The sum is formed in 64 bits, so a count that would pass INT32_MAX is refused rather than
  // wrapped.
  if (static_cast<int64_t>(old) + count > std::numeric_limits<int32_t>::max() ||
      Resize(old + count) == old) {
    return 0;
  }
  std::memcpy(data_.get() + old, bytes, static_cast<size_t>(count));
  // Unlike AppendByte, this returns the new size, not the start position.
  return size_;
}

int32_t CSyncBuffer::Size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

int32_t CSyncBuffer::Capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}
