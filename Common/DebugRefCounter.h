// CommonDebug::CRefCounter: the reference count of sockets, with totals of references taken and
// released for diagnosis.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <boost/intrusive_ptr.hpp>

namespace CommonDebug {

// Counted through boost::intrusive_ptr; the object is deleted through its virtual destructor on the
// thread that releases the last reference. Taking a reference is serialised by a mutex (so the
// totals move together); releasing is a single atomic step. Not copyable.
class CRefCounter {
 public:
  CRefCounter() = default;
  CRefCounter(const CRefCounter&) = delete;
  CRefCounter& operator=(const CRefCounter&) = delete;
  virtual ~CRefCounter() = default;

  int32_t RefCount() const { return refs_.load(std::memory_order_acquire); }
  uint64_t AddedTotal() const { return added_.load(std::memory_order_relaxed); }
  uint64_t ReleasedTotal() const { return released_.load(std::memory_order_relaxed); }

  friend void intrusive_ptr_add_ref(const CRefCounter* p) {
    std::lock_guard<std::mutex> guard(p->mutex_);
    p->added_.fetch_add(1, std::memory_order_relaxed);
    p->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  friend void intrusive_ptr_release(const CRefCounter* p) {
    p->released_.fetch_add(1, std::memory_order_relaxed);
    if (p->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete p;
    }
  }

 private:
  mutable std::mutex mutex_;
  mutable std::atomic<int32_t> refs_{0};
  mutable std::atomic<uint64_t> added_{0};
  mutable std::atomic<uint64_t> released_{0};
};

}  // namespace CommonDebug
