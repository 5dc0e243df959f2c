// A program started in a group of its own: End() ends the program and what it started, a group
// deaf to SIGTERM is killed after the grace, the starter's end ends the program, and it starts
// with no signal blocked whatever its starter blocked.
#include "platform/ProcessGroup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "platform/ProcessState.h"
#include "platform/WholeNumber.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace PvxTest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kWait{30};

// Polls `holds` until it is true or kWait passed; its last answer.
bool WaitUntil(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// The pid a shell of the group wrote to `file` (its background child), once it is there.
std::optional<int> PidIn(const std::string& file) {
  std::optional<int> pid;
  WaitUntil([&] {
    if (!fs::exists(file)) return false;
    std::string text = TestPeers::ReadFile(file);
    if (text.empty() || text.back() != '\n') return false;
    text.pop_back();
    pid = Platform::WholeNumber<int>(text);
    return true;
  });
  return pid;
}

// The program, and the child it starts in the background (its pid written to a file): a shell
// that takes SIGTERM as usual, or (`deaf`) one whose processes ignore it.
struct SCase {
  const char* what;
  bool deaf;
  milliseconds grace;
};

TEST(ProcessGroupTest, EndEndsTheProgramAndEveryProcessItStartedInTheGroup) {
  const SCase cases[] = {
      {"asked", false, milliseconds(20000)},
      {"deaf to SIGTERM, killed after the grace", true, milliseconds(200)},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const std::string pidFile = temp / "child.pid";
    const std::string script = std::string(c.deaf ? "trap '' TERM; " : "") +
                               "sleep 60 & echo $! > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; wait";
    Platform::CProcessGroup group;
    ASSERT_TRUE(group.Start({"sh", "-c", script, pidFile}).ok());
    ASSERT_TRUE(group.Running());
    const std::optional<int> child = PidIn(pidFile);
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(Platform::ProcessRunning(*child));

    const auto asked = std::chrono::steady_clock::now();
    group.End(c.grace);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, seconds(20));
    EXPECT_FALSE(group.Running());
    EXPECT_TRUE(WaitUntil([&] { return !Platform::ProcessRunning(*child); }));
    group.End(c.grace);  // once ended, nothing more
  }
}

TEST(ProcessGroupTest, TheProgramEndsWhenTheThreadThatStartedItEnds) {
  Platform::CProcessGroup group;
  std::thread starter([&] { ASSERT_TRUE(group.Start({"sleep", "60"}).ok()); });
  starter.join();
  ASSERT_GT(group.Pid(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !group.Running(); }));
}

TEST(ProcessGroupTest, TheProgramStartsWithNoSignalBlockedAndSigpipeAtItsDefault) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigset_t before;
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &stop, &before));
  const auto oldPipe = signal(SIGPIPE, SIG_IGN);
  Platform::CProcessGroup group;
  const Platform::Result started = group.Start({"sleep", "60"});
  signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started.ok()) << started.message();
  // Start returns once the program runs (exec done): its status shows the masks it runs with.
  const std::string status = TestPeers::ReadFile("/proc/" + std::to_string(group.Pid()) + "/status");
  EXPECT_NE(std::string::npos, status.find("\nSigBlk:\t0000000000000000\n")) << status;
  const size_t ignored = status.find("\nSigIgn:\t");
  ASSERT_NE(std::string::npos, ignored) << status;
  const unsigned long long ignoredSet = std::stoull(status.substr(ignored + 9, 16), nullptr, 16);
  EXPECT_EQ(0u, ignoredSet & (1ull << (SIGPIPE - 1))) << status;
}

TEST(ProcessGroupTest, AStartThatCannotRunFailsWithTheReason) {
  TempFolder temp;
  const std::string plain = temp / "not-a-program";
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    std::vector<std::string> argv;
    std::string output;
    int error;
  } cases[] = {
      {{"no-such-program-anywhere"}, "", ENOENT},
      {{plain}, "", EACCES},  // exec refuses it
      {{"/bin/true"}, temp / "no-folder/out.txt", ENOENT},
      {{}, "", EINVAL},
  };
  for (const auto& c : cases) {
    Platform::CProcessGroup group;
    const Platform::Result started = group.Start(c.argv, c.output);
    EXPECT_FALSE(started.ok()) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(c.error, started.error()) << started.message();
    EXPECT_EQ(-1, group.Pid());
  }
  Platform::CProcessGroup twice;
  ASSERT_TRUE(twice.Start({"sleep", "60"}).ok());
  EXPECT_EQ(EBUSY, twice.Start({"sleep", "60"}).error());
}

}  // namespace
}  // namespace PvxTest
