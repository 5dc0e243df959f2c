// SlowClose: background closes of ttys held back, as a serial port's last close waits while its
// driver still sends what it holds.
#pragma once

#include <condition_variable>
#include <mutex>

namespace PvxTest {

// Stands in for ::close in Platform::CloseInBackground for its lifetime: holds every close until
// released (or 10 s pass), then closes. Release lets the closes begun so far end; later ones are
// held again. The destructor lets every close end and waits for them (at most 10 s).
class SlowClose {
 public:
  SlowClose();
  ~SlowClose();
  SlowClose(const SlowClose&) = delete;
  SlowClose& operator=(const SlowClose&) = delete;

  void Release();
  // Whether `count` closes have begun within 5 s.
  bool Started(int count = 1);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;   // guarded by mutex_
  int ended_ = 0;     // guarded by mutex_
  int released_ = 0;  // guarded by mutex_: the closes up to this one may end
};

}  // namespace PvxTest
