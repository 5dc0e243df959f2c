// COwnerLink: a socket's pointer to its owner, which callbacks use and Detach cuts safely.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class CUSocketOwner;

// Callbacks take a Use for the length of one call to the owner; Detach clears the owner and waits
// until no other thread holds a Use, so no callback reaches the owner after Detach returns. A Use
// held by the thread that calls Detach (a callback that detaches) does not make it wait. The
// caller of Detach must not hold a lock that a callback waits for. A Use stays on the thread that
// took it.
class COwnerLink {
 public:
  explicit COwnerLink(CUSocketOwner* owner) : owner_(owner) {}
  COwnerLink(const COwnerLink&) = delete;
  COwnerLink& operator=(const COwnerLink&) = delete;

  class Use {
   public:
    Use() = default;
    Use(Use&& other) noexcept : link_(other.link_), owner_(other.owner_) {
      other.link_ = nullptr;
      other.owner_ = nullptr;
    }
    Use& operator=(Use&&) = delete;
    ~Use();
    explicit operator bool() const { return owner_ != nullptr; }
    CUSocketOwner* operator->() const { return owner_; }
    CUSocketOwner& operator*() const { return *owner_; }

   private:
    friend class COwnerLink;
    Use(COwnerLink* link, CUSocketOwner* owner) : link_(link), owner_(owner) {}
    COwnerLink* link_ = nullptr;
    CUSocketOwner* owner_ = nullptr;
  };

  // The owner for one call, or an empty Use when there is none.
  Use Acquire();
  void Set(CUSocketOwner* owner);
  void Detach();

 private:
  void Release();

  std::mutex mutex_;
  std::condition_variable released_;
  CUSocketOwner* owner_;                // guarded by mutex_
  std::vector<std::thread::id> users_;  // guarded by mutex_: one entry per live Use
};
