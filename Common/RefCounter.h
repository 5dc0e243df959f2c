// Intrusive reference counting: the base of every object that crosses threads.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

namespace Common {

// A counted object: the count starts at 0, boost::intrusive_ptr takes and releases references, and
// the object is deleted through its virtual destructor on the thread that drops the last one.
// Counting is atomic, so references may be taken and released on any thread.
class CRefCounter {
 public:
  CRefCounter() = default;
  CRefCounter(const CRefCounter&) : refs_(0) {}  // a copy is a new object with no references
  CRefCounter& operator=(const CRefCounter&) { return *this; }
  virtual ~CRefCounter() = default;

  int32_t RefCount() const { return refs_.load(std::memory_order_acquire); }

  friend void intrusive_ptr_add_ref(const CRefCounter* p) {
    p->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  friend void intrusive_ptr_release(const CRefCounter* p) {
    if (p->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete p;
    }
  }

 private:
  mutable std::atomic<int32_t> refs_{0};
};

// The counted pointer used throughout both programs.
template <class T>
using Ptr = boost::intrusive_ptr<T>;

}  // namespace Common
