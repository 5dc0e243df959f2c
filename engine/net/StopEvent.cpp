// CStopEvent: waits on the event's descriptor.
#include "engine/net/StopEvent.h"

#include <algorithm>
#include <chrono>

#include "platform/Poll.h"

bool CStopEvent::IsSignalled() const { return WaitFor(0); }

bool CStopEvent::WaitFor(int ms) const {
  using Clock = std::chrono::steady_clock;
  if (!Ok()) {
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    int wait = -1;
    if (ms >= 0) {
      wait = static_cast<int>(std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    }
    Platform::PollItem item{waker_.Fd(), true, false};
    const int ready = Platform::Poll(std::span(&item, 1), wait);
    if (ready > 0 && item.readable) {
      return true;
    }
    if (ready < 0 || (ms >= 0 && Clock::now() >= deadline)) {
      return false;
    }
  }
}
