// BackgroundClose: the last close of a serial device, which may wait long, on a thread of its own.
#include "platform/BackgroundClose.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/ThreadStart.h"

namespace Platform {
namespace {

struct CloseTable {
  std::mutex mutex;
  std::condition_variable ended;
  std::multiset<dev_t> running;          // guarded by mutex: devices whose close has not ended
  std::function<void(int fd)> closer;    // guarded by mutex: empty for ::close
  // guarded by mutex: when the wait at exit ends at the latest; none: 30 s from the exit
  std::optional<std::chrono::steady_clock::time_point> exitDeadline;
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (s.exitDeadline) deadline = std::min(deadline, *s.exitDeadline);
    s.ended.wait_until(lock, deadline, [&] { return s.running.empty(); });
  }
};
const AwaitAtExit g_awaitAtExit;

}  // namespace

void CloseInBackground(int fd) {
  CloseTable& s = State();
  struct stat st{};
  const bool device = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
  std::function<void(int)> closer;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    closer = s.closer;
    if (device) s.running.insert(st.st_rdev);
  }
  auto close = [&s, fd, device, rdev = st.st_rdev, closer = std::move(closer)] {
    if (closer) {
      closer(fd);
    } else {
      ::close(fd);
    }
    if (!device) return;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.running.erase(s.running.find(rdev));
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
