// The shared open-and-close watcher with real files in a temporary folder.
#include "platform/OpenWatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace {

using Platform::OpenWatcher;
using Platform::WakeEvent;
using PvxTest::TempFolder;

constexpr int kWaitMs = 10000;

void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

bool Signalled(const WakeEvent& e) { return e.WaitFor(0); }

// Files in a temporary folder, each with a notice event.
struct WatchedFiles {
  explicit WatchedFiles(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      paths.push_back(dir / ("f" + std::to_string(i)));
      Touch(paths.back());
      notices.push_back(std::make_unique<WakeEvent>());
    }
  }
  TempFolder dir;
  std::vector<std::string> paths;
  std::vector<std::unique_ptr<WakeEvent>> notices;
};

TEST(OpenWatcher, EachOpenAndCloseWakesOnlyTheWatchersOfThatFile) {
  // More files than the default per-user limit of inotify instances: one instance serves them.
  WatchedFiles files(200);
  OpenWatcher watcher;
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < files.paths.size(); ++i) {
    const OpenWatcher::Watched w = watcher.Watch(files.paths[i], *files.notices[i]);
    ASSERT_TRUE(w.result) << w.result.message();
    ids.push_back(w.id);
  }
  // A second watch on the same file (one kernel watch for both).
  WakeEvent twin;
  const OpenWatcher::Watched twinWatch = watcher.Watch(files.paths[7], twin);
  ASSERT_TRUE(twinWatch.result);

  for (const size_t target : {size_t{0}, size_t{7}, size_t{199}}) {
    SCOPED_TRACE(target);
    // Events are dispatched in their order: once a fresh sentinel's open has come, so has
    // everything done to the files before it.
    const std::string sentinel = files.dir / ("sentinel" + std::to_string(target));
    Touch(sentinel);
    WakeEvent sentinelNotice;
    const OpenWatcher::Watched s = watcher.Watch(sentinel, sentinelNotice);
    ASSERT_TRUE(s.result);
    Touch(files.paths[target]);
    Touch(sentinel);
    ASSERT_TRUE(sentinelNotice.WaitFor(kWaitMs));
    watcher.Unwatch(s.id);
    for (size_t i = 0; i < files.paths.size(); ++i) {
      EXPECT_EQ(Signalled(*files.notices[i]), i == target) << i;
    }
    EXPECT_EQ(Signalled(twin), target == 7);
    files.notices[target]->Reset();
    twin.Reset();
  }

  // Ending one of the two watches of a file leaves the other working.
  watcher.Unwatch(ids[7]);
  Touch(files.paths[7]);
  ASSERT_TRUE(twin.WaitFor(kWaitMs));
  EXPECT_FALSE(Signalled(*files.notices[7]));
  EXPECT_EQ(watcher.Count(), files.paths.size());
}

TEST(OpenWatcher, RefusalsAndFilesThatGoAwayLeaveTheWatcherWorking) {
  WatchedFiles files(2);
  OpenWatcher watcher;
  WakeEvent missing;
  const OpenWatcher::Watched none = watcher.Watch(files.dir / "nothing-here", missing);
  EXPECT_FALSE(none.result);
  EXPECT_EQ(none.id, 0u);
  EXPECT_NE(none.result.message().find("nothing-here"), std::string::npos) << none.result.message();

  const OpenWatcher::Watched gone = watcher.Watch(files.paths[0], *files.notices[0]);
  ASSERT_TRUE(gone.result);
  ASSERT_EQ(::unlink(files.paths[0].c_str()), 0);
  // The removal reaches the watcher (the kernel drops the watch); ending it afterwards is harmless.
  ASSERT_TRUE(files.notices[0]->WaitFor(kWaitMs));
  watcher.Unwatch(gone.id);
  watcher.Unwatch(gone.id);
  watcher.Unwatch(12345);

  const OpenWatcher::Watched next = watcher.Watch(files.paths[1], *files.notices[1]);
  ASSERT_TRUE(next.result);
  Touch(files.paths[1]);
  EXPECT_TRUE(files.notices[1]->WaitFor(kWaitMs));
  EXPECT_EQ(watcher.Count(), 1u);
}

TEST(OpenWatcher, WatchesComeAndGoWhileTheirFilesAreBusy) {
  // Each round's notice event is destroyed right after its Unwatch: a signal after that would be
  // a use after free (the sanitizer builds catch it) or a write to a reused descriptor.
  WatchedFiles files(4);
  OpenWatcher watcher;
  std::atomic<bool> done{false};
  std::thread busy([&] {
    while (!done) {
      for (const std::string& path : files.paths) Touch(path);
    }
  });
  std::vector<std::thread> churn;
  std::atomic<int> failures{0};
  for (size_t t = 0; t < files.paths.size(); ++t) {
    churn.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        auto notice = std::make_unique<WakeEvent>();
        const OpenWatcher::Watched w = watcher.Watch(files.paths[t], *notice);
        if (!w.result) ++failures;
        watcher.Unwatch(w.id);
      }
    });
  }
  for (std::thread& t : churn) t.join();
  done = true;
  busy.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(watcher.Count(), 0u);
  // Still serving after all that.
  const OpenWatcher::Watched w = watcher.Watch(files.paths[0], *files.notices[0]);
  ASSERT_TRUE(w.result);
  files.notices[0]->Reset();
  Touch(files.paths[0]);
  EXPECT_TRUE(files.notices[0]->WaitFor(kWaitMs));
}

}  // namespace
