// CSyncBuffer: a growable byte array with its own recursive lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

// Bytes collected for sending or for a port. Every operation runs under the buffer's own recursive
// lock, so it may be called from any thread. Data() is valid only while the caller holds Hold() and
// no Resize happens; Size() and Capacity() read under the lock. Sizes are signed 32-bit: a request
// beyond INT32_MAX is refused, never wrapped.
class CSyncBuffer {
 public:
  CSyncBuffer() = default;
  CSyncBuffer(const CSyncBuffer&) = delete;
  CSyncBuffer& operator=(const CSyncBuffer&) = delete;

  // Makes the size `newSize`. Growing beyond the capacity allocates GrownCapacity(newSize) bytes
  // and keeps the bytes in use; shrinking keeps the allocation. Returns the size now in effect: the
  // old size when the request is negative or the allocation fails (nothing changes then).
  int32_t Resize(int32_t newSize);

  // Appends one byte; returns its position (the old size), or 0 when the buffer cannot grow. An
  // empty buffer also returns 0: compare Size() before and after to tell the two apart.
  int32_t AppendByte(uint8_t byte);

  // Appends `count` bytes; returns the new size, or 0 when the buffer cannot grow or count is not
  // positive. Concurrent appends each land whole at their own position.
  int32_t Append(int32_t count, const uint8_t* bytes);

  // The capacity allocated for a request of `newSize` bytes: newSize * 1.2 rounded down (6/5 of it),
  // computed in 64 bits and kept at most INT32_MAX.
  static int32_t GrownCapacity(int32_t newSize);

  // Holds the lock for the caller's scope (recursive: the operations above may be called inside).
  std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock(mutex_); }
  uint8_t* Data() { return data_.get(); }  // null while nothing was stored; see Hold()
  int32_t Size() const;
  int32_t Capacity() const;

 private:
  mutable std::recursive_mutex mutex_;
  std::unique_ptr<uint8_t[]> data_;  // guarded by mutex_
  int32_t size_ = 0;                 // guarded by mutex_
  int32_t capacity_ = 0;             // guarded by mutex_
};
