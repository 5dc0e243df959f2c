// OpenWatcher: one inotify instance and one thread that tell many waiters when anyone opens or
// closes the files they watch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Result.h"
#include "platform/WakeEvent.h"

namespace Platform {

// The kernel caps inotify instances per user (128 by default, shared by every program of the
// user), so a process that watches hundreds of files keeps one instance and one thread for all of
// them: each watch names a WakeEvent that the thread signals after every open or close of the
// file, and after the kernel dropped events (queue overflow), so the waiter looks again. A waiter
// resets its event before it looks at the file, so no change falls between the two.
//
// Thread-safe. mutex_ guards the tables and is held while events are signalled, so once Unwatch
// returns, the watch's WakeEvent is never touched again and its owner may destroy it.
class OpenWatcher {
 public:
  // The process's watcher. Holders of a watch keep it alive (the shared pointer) past the end of
  // static objects.
  static std::shared_ptr<OpenWatcher> Shared();

  OpenWatcher();
  // Stops and joins the thread; the watches still registered are dropped. Never on the thread.
  ~OpenWatcher();
  OpenWatcher(const OpenWatcher&) = delete;
  OpenWatcher& operator=(const OpenWatcher&) = delete;

  struct Watched {
    uint64_t id = 0;  // non-zero on success
    Result result;
  };
  // Watches `path` for opens and closes, signalling `notice` after each. The instance and its
  // thread are made by the first watch; when they cannot be made (the user's instances are used
  // up), this watch fails and the next one tries again. Fails also for a missing path or when the
  // user's watches are used up. Any thread.
  Watched Watch(const std::string& path, WakeEvent& notice);
  // Ends a watch; unknown ids are ignored. Any thread but the watcher's own.
  void Unwatch(uint64_t id);

  // The watches registered now (for tests and diagnostics).
  size_t Count() const;

 private:
  // Under mutex_: makes the inotify instance, the stop event and the thread when missing.
  Result StartLocked();
  void Run();
  // Under mutex_: signals the watchers of one event (wd < 0: all of them).
  void DispatchLocked(int wd, uint32_t mask);

  struct Entry {
    int wd = -1;  // -1 once the kernel dropped the watch (the file went away)
    WakeEvent* notice = nullptr;
  };

  mutable std::mutex mutex_;
  int inotify_ = -1;                             // guarded by mutex_ (read by the thread)
  std::unique_ptr<WakeEvent> stop_;              // guarded by mutex_
  std::thread thread_;                           // guarded by mutex_
  uint64_t lastId_ = 0;                          // guarded by mutex_
  std::map<uint64_t, Entry> entries_;            // guarded by mutex_
  std::map<int, std::vector<uint64_t>> byWd_;    // guarded by mutex_: a file watched twice has
                                                 // one descriptor for both watches
};

}  // namespace Platform
