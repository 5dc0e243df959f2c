// BackgroundClose: the last close of a serial device, which may wait long, on a thread of its own.
#include "platform/BackgroundClose.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/ThreadStart.h"

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

// What a close may take besides its driver's closing wait: the driver's shutdown of the line.
constexpr std::chrono::seconds kCloseRest{1};

struct CloseTable {
  std::mutex mutex;
  std::condition_variable ended;
  // Guarded by mutex: the devices whose close has not ended, each with the time by which it should
  // have (AwaitClosed waits no longer).
  std::multimap<dev_t, Clock::time_point> running;
  std::function<void(int fd)> closer;  // guarded by mutex: empty for ::close
  // guarded by mutex: when the wait at exit ends at the latest; none: kDefaultClosingWait from the
  // exit
  std::optional<Clock::time_point> exitDeadline;
};

CloseTable& State() {
  static CloseTable* table = new CloseTable;  // never destroyed: a close may still run at exit
  return *table;
}

// The process ends only after the closes still running have ended, or after the default closing
// wait, or at the end of a stop's bound: what a port still held for its line when the service
// stopped goes out, as it did when the stopping thread closed the port itself, within the stop.
struct AwaitAtExit {
  AwaitAtExit() = default;
  AwaitAtExit(const AwaitAtExit&) = delete;
  AwaitAtExit& operator=(const AwaitAtExit&) = delete;
  ~AwaitAtExit() {
    CloseTable& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    auto deadline = Clock::now() + kDefaultClosingWait;
    if (s.exitDeadline) deadline = std::min(deadline, *s.exitDeadline);
    s.ended.wait_until(lock, deadline, [&] { return s.running.empty(); });
  }
};
const AwaitAtExit g_awaitAtExit;

// The longest the last close of fd may wait for its unsent output: the serial driver's closing
// wait (in hundredths of a second), none when the driver waits for nothing, the default when it
// tells none (a pty) or waits without end.
Clock::duration ClosingWait(int fd) {
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || serial.closing_wait == ASYNC_CLOSING_WAIT_INF) {
    return kDefaultClosingWait;
  }
  if (serial.closing_wait == ASYNC_CLOSING_WAIT_NONE) return Clock::duration::zero();
  return std::chrono::milliseconds(serial.closing_wait * 10);
}

}  // namespace

void CloseInBackground(int fd) {
  CloseTable& s = State();
  struct stat st{};
  const bool device = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
  const Clock::time_point deadline =
      Clock::now() + (device ? ClosingWait(fd) : Clock::duration{}) + kCloseRest;
  std::function<void(int)> closer;
  std::multimap<dev_t, Clock::time_point>::iterator entry{};
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    closer = s.closer;
    if (device) entry = s.running.emplace(st.st_rdev, deadline);
  }
  auto close = [&s, fd, device, entry, closer = std::move(closer)] {
    if (closer) {
      closer(fd);
    } else {
      ::close(fd);
    }
    if (!device) return;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.running.erase(entry);
    }
    s.ended.notify_all();
  };
  try {
    StartThread("port close", close).detach();
  } catch (const std::system_error&) {
    close();
  }
}

bool StillClosing(dev_t rdev, std::chrono::milliseconds wait) {
  CloseTable& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  return !s.ended.wait_for(lock, wait, [&] { return s.running.count(rdev) == 0; });
}

bool AwaitClosed(dev_t rdev, const std::function<bool()>& stop) {
  CloseTable& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    const auto [first, last] = s.running.equal_range(rdev);
    if (first == last) return true;
    if (stop()) return false;
    const auto later = [](const auto& a, const auto& b) { return a.second < b.second; };
    const Clock::time_point latest = std::max_element(first, last, later)->second;
    if (Clock::now() >= latest) return false;
    s.ended.wait_until(lock, latest);
  }
}

void WakeCloseWaiters() {
  CloseTable& s = State();
  {
    // Taken once, so that a waiter between its `stop` and its wait hears this.
    std::lock_guard<std::mutex> lock(s.mutex);
  }
  s.ended.notify_all();
}

void EndExitWaitAt(std::chrono::steady_clock::time_point deadline) {
  CloseTable& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.exitDeadline = deadline;
}

void SetBackgroundCloser(std::function<void(int fd)> closer) {
  CloseTable& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.closer = std::move(closer);
}

}  // namespace Platform
