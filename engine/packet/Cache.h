// CCache: the newest bytes that could not be delivered yet, up to a limit, handed out in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// A base of the objects that hold undelivered bytes (a closed serial port, an unreachable peer).
// After every Add the cache holds the newest min(limit, bytes added since the last Take) bytes, in
// the order they came. A limit of 0 or below switches the cache off: it keeps nothing.
//
// Locking: mutex_ guards every member; each call is atomic. Any thread. An owner that has a lock of
// its own takes it before calling in here.
class CCache {
 public:
  CCache() = default;
  explicit CCache(int32_t limit) : limit_(limit) {}
  virtual ~CCache() = default;
  CCache(const CCache&) = delete;
  CCache& operator=(const CCache&) = delete;

  // Sets the limit; bytes already kept beyond a lower limit go, oldest first (all of them when the
  // limit is 0 or below).
  void SetLimit(int32_t limit);
  int32_t Limit() const;

  // Remembers a block, dropping the oldest bytes beyond the limit.
  void Add(const uint8_t* data, size_t length);
  void Add(const std::vector<uint8_t>& block) { Add(block.data(), block.size()); }

  // Moves everything out and leaves the cache empty; empty when nothing is kept.
  std::vector<uint8_t> Take();

  size_t Size() const;

 private:
  // Keeps the newest `keep` bytes. Caller holds mutex_.
  void TrimTo(size_t keep);

  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;  // guarded by mutex_
  int32_t limit_ = 0;           // guarded by mutex_
};
