// CCSLock: a counted, recursive lock shared by the objects of one running connection.
#pragma once

#include <mutex>

#include "Common/RefCounter.h"

// Recursive for its owning thread. Objects share it through Common::Ptr<CCSLock>; the Guard locks
// it for a scope.
class CCSLock : public virtual Common::CRefCounter {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

  // Scoped guard: Lock enters a lock and records it; Unlock (also run by the destructor) leaves the
  // recorded lock, if any.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(CCSLock& lock) { Lock(lock); }
    ~Guard() { Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    void Lock(CCSLock& lock) {
      Unlock();
      lock.Enter();
      held_ = &lock;
    }
    void Unlock() {
      if (held_ != nullptr) {
        held_->Leave();
        held_ = nullptr;
      }
    }

   private:
    CCSLock* held_ = nullptr;
  };

 private:
  std::recursive_mutex mutex_;
};
