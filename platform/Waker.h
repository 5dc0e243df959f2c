// Waker: an eventfd that wakes a thread waiting in Poll.
#pragma once

namespace Platform {

// Wake() makes the descriptor readable until Clear(); safe from any thread, also from a signal
// handler. The descriptor is closed by the destructor. A waker that could not be made has Fd() -1
// and Ok() false; Wake and Clear then do nothing.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Wake();
  void Clear();

 private:
  int fd_ = -1;
};

}  // namespace Platform
