/*
 * Tests how CPackageTransfer forms packets from pushed bytes under a list of send modes.
 * RecordingSender overrides SendToNetwork to log each send as the clock time and the bytes sent,
 * and TestClock supplies the two timer queues that the transfer needs. The table drives push and
 * mode-change steps on a manual clock, then compares the logged sends and the bytes left buffered.
 * Further tests cover the write access mode, a pause timer stopped after it fell due, timer
 * cleanup when the sender is destroyed, the buffer cap when no delimiter arrives, and a real-clock
 * dispatcher.
 */
#include "engine/packet/PackageTransfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Timers::Millis;
using Modes = std::vector<CSendMode>;

// The timer queues of packet forming on a clock of the test's own.
struct TestClock {
  // Members are initialized in declaration order, so the dispatcher must be declared before the
  // two queues built from it.
  explicit TestClock(std::unique_ptr<Timers::CTimerDispatcher> d) : dispatcher(std::move(d)) {}
  std::unique_ptr<Timers::CTimerDispatcher> dispatcher;
  Timers::CTimersQueue<CPacketScheduler::CThunkBefore> before{*dispatcher};
  Timers::CTimersQueue<CPacketScheduler::CThunkSleepAfter> sleepAfter{*dispatcher};
  // The sender keeps pointers to both queues, so the TestClock must outlive any sender built on
  // it.
  CPacketScheduler::Queues Queues() { return {&before, &sleepAfter}; }
  // The table's expected times assume the manual clock starts at zero, as in "0:a".
  int64_t NowMs() const {
    return std::chrono::duration_cast<Millis>(dispatcher->Now().time_since_epoch()).count();
  }
};

// A protocol that records every network send as "<ms>:<bytes>".
class RecordingSender : public CPackageTransfer {
 public:
  RecordingSender(TestClock& clock) : CPackageTransfer(clock.Queues()), clock_(clock) {}
  // Stopping here, before this class's mutex and send log are destroyed, keeps a late timer
  // callback from calling SendToNetwork on members that are already gone.
  ~RecordingSender() override { StopTransfer(); }

  // The lock is needed because, in the real-clock test, sends arrive from timer callbacks. The
  // method returns the full length, so every write counts as complete.
  int SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) override {
    std::lock_guard lock(mutex_);
    sends_.push_back(std::to_string(clock_.NowMs()) + ":" +
                     std::string(reinterpret_cast<const char*>(data), length));
    lastAccessMode_ = writeAccessMode;
    changed_.notify_all();
    return static_cast<int>(length);
  }
  void PushText(const std::string& text) {
    CPackageTransfer::Push(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  std::vector<std::string> Sends() {
    std::lock_guard lock(mutex_);
    return sends_;
  }
  bool WaitForSends(size_t count) {
    std::unique_lock lock(mutex_);
    // The 10-second bound turns a stuck timer into a test failure instead of a hang.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sends_.size() >= count; });
  }
  int32_t LastAccessMode() {
    std::lock_guard lock(mutex_);
    return lastAccessMode_;
  }

 private:
  TestClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> sends_;
  int32_t lastAccessMode_ = -1;
};

// One step at a time on the manual clock: push bytes, or replace the send modes.
struct Step {
  // atMs is an absolute time. Steps must be in nondecreasing order, because only the difference
  // from the previous step is passed to Advance.
  int atMs;
  std::string push;
  // When modes is set, the step replaces the send modes and push is ignored.
  std::optional<Modes> modes = std::nullopt;
};

struct PacketCase {
  const char* name;
  Modes modes;
  std::vector<Step> steps;
  std::vector<std::string> sends;  // "<ms>:<bytes>" in order, after the clock has run on
  std::string left;                // still buffered at the end
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class PacketForming : public ::testing::TestWithParam<PacketCase> {
 protected:
  TestClock clock_{Timers::CTimerDispatcher::CreateManual()};
};

TEST_P(PacketForming, SendsWhatTheModesLetGoWhenTheyLetItGo) {
  const PacketCase& c = GetParam();
  RecordingSender sender(clock_);
  sender.SetSendModes(c.modes);
  int now = 0;
  for (const Step& step : c.steps) {
    clock_.dispatcher->Advance(Millis(step.atMs - now));
    now = step.atMs;
    if (step.modes) {
      sender.SetSendModes(*step.modes);
    } else {
      sender.PushText(step.push);
    }
  }
  // Running the clock 10 seconds past the last step lets every pending wait or pause fire before
  // the sends are checked.
  clock_.dispatcher->Advance(Millis(10000));
  EXPECT_EQ(sender.Sends(), c.sends);
  EXPECT_EQ(sender.Buffered(), c.left.size());
  // Flush must send whatever was still buffered as the final send.
  sender.Flush();
  if (!c.left.empty()) {
    const std::string last = sender.Sends().back();
    EXPECT_EQ(last.substr(last.find(':') + 1), c.left) << "a flush sends what was left";
  }
}

// In PauseAfterSend, "a" goes at 0 and opens a 500 ms pause. "b" and "c" wait and go together at
// 500. "d" arrives after that pause has ended, so it goes at once at 800, and its own pause ends
// at 1300 with an empty send. In WaitBeforeSending, "a" starts a 300 ms wait, "b" joins it, and
// "c" starts a new wait that ends at 650.
INSTANTIATE_TEST_SUITE_P(
    Packets, PacketForming,
    ::testing::Values(
        PacketCase{"EmptyListSendsEachReadAtOnce", {}, {{0, "ab"}, {10, "cd"}}, {"0:ab", "10:cd"}, ""},
        PacketCase{"PauseAfterSend",
                   {{1, 500}},
                   {{0, "a"}, {100, "b"}, {200, "c"}, {800, "d"}},
                   {"0:a", "500:bc", "800:d", "1300:"},
                   ""},
        PacketCase{"ModeZeroPausesForTheDefaultDelay", {{0, 0}}, {{0, "a"}, {10, "b"}}, {"0:a", "1000:b"}, ""},
        PacketCase{"NegativePauseKeepsTheDefaultDelay", {{1, -5}}, {{0, "a"}, {10, "b"}}, {"0:a", "1000:b"}, ""},
        PacketCase{"WaitOfZeroSendsAtOnce", {{2, 0}}, {{0, "ab"}, {10, "cd"}}, {"0:ab", "10:cd"}, ""},
        PacketCase{"NegativeWaitSendsAtOnce", {{2, -300}}, {{0, "ab"}, {10, "cd"}}, {"0:ab", "10:cd"}, ""},
        PacketCase{"WaitBeforeSending",
                   {{2, 300}},
                   {{0, "a"}, {100, "b"}, {350, "c"}},
                   {"300:ab", "650:c"},
                   ""},
        PacketCase{"WholeBlocks", {{3, 4}}, {{0, "0123456789"}}, {"0:0123", "0:4567"}, "89"},
        PacketCase{"BlockCompletedLater", {{3, 4}}, {{0, "0123456789"}, {5, "ab"}},
                   {"0:0123", "0:4567", "5:89ab"}, ""},
        PacketCase{"BlockSizeBelowOneIsIgnored", {{3, 0}}, {{0, "ab"}}, {"0:ab"}, ""},
        PacketCase{"UnknownModeAloneIsIgnored", {{9, 1}, {3, -4}}, {{0, "ab"}}, {"0:ab"}, ""},
        PacketCase{"Delimiter", {{4, 0x0D}}, {{0, "xy"}, {10, "a\rb\rz"}}, {"10:xya\r", "10:b\r"}, "z"},
        PacketCase{"DelimiterUsesTheLowByte", {{4, 0x10A}}, {{0, "\nab\n"}}, {"0:\n", "0:ab\n"}, ""},
        PacketCase{"BlocksThenPauseFlushesTheRest",
                   {{3, 4}, {1, 500}},
                   {{0, "0123456789"}},
                   {"0:0123", "0:4567", "0:89", "500:"},
                   ""},
        PacketCase{"NewListSendsWhatTheOldOneHeld",
                   {{2, 300}},
                   {{0, "ab"}, {100, "", Modes{{3, 4}}}, {200, "cdefg"}},
                   {"100:ab", "200:cdef"},
                   "g"},
        PacketCase{"SameListKeepsTheRunningWait",
                   {{2, 300}},
                   {{0, "ab"}, {100, "", Modes{{2, 300}}}},
                   {"300:ab"},
                   ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The value set with SetWriteAccessMode must reach SendToNetwork unchanged.
TEST(PackageTransfer, SendsCarryTheWriteAccessMode) {
  TestClock clock(Timers::CTimerDispatcher::CreateManual());
  RecordingSender sender(clock);
  sender.SetWriteAccessMode(3);
  sender.PushText("a");
  EXPECT_EQ(sender.LastAccessMode(), 3);
}

TEST(PackageTransfer, ATimerStoppedAfterItFellDueNeitherSendsNorStopsTheNextPause) {
  TestClock clock(Timers::CTimerDispatcher::CreateManual());
  RecordingSender sender(clock);
  sender.SetSendModes({{1, 500}});
  sender.PushText("a");  // sent; the pause runs until 500
  std::thread fire;
  {
    // Holding the transfer lock keeps the due pause callback from running until this block ends.
    CCSLock::Guard hold(*sender.TransferLock());
    // The pause falls due on another thread; its callback waits for the transfer lock.
    fire = std::thread([&] { clock.dispatcher->Advance(Millis(500)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spins for up to 10 seconds until the dispatcher reports nothing pending.
    while (clock.dispatcher->PendingCount() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(clock.dispatcher->PendingCount(), 0u);
    sender.SetSendModes({{1, 600}});  // stops the due pause
    sender.PushText("b");                 // sent at once; a new pause of 600 runs
  }
  // Joining lets the stale callback finish. It must neither send anything nor end the 600 ms pause
  // that started at 500, so "c" waits until 1100.
  fire.join();
  sender.PushText("c");  // the new pause still runs, so c waits
  EXPECT_EQ(sender.Sends(), (std::vector<std::string>{"0:a", "500:b"}));
  EXPECT_EQ(sender.Buffered(), 1u);
  clock.dispatcher->Advance(Millis(600));
  EXPECT_EQ(sender.Sends().back(), "1100:c");
}

TEST(PackageTransfer, DestroyedTransferStopsItsTimers) {
  TestClock clock(Timers::CTimerDispatcher::CreateManual());
  {
    RecordingSender sender(clock);
    sender.SetSendModes({{2, 100}, {1, 100}});
    sender.PushText("a");
    // With both a wait and a pause configured, one push is expected to arm a timer in each queue.
    EXPECT_EQ(clock.before.ArmedCount() + clock.sleepAfter.ArmedCount(), 2u);
  }
  EXPECT_EQ(clock.before.ArmedCount() + clock.sleepAfter.ArmedCount(), 0u);
  // Advance returns zero, meaning no timer fired for the destroyed sender.
  EXPECT_EQ(clock.dispatcher->Advance(Millis(1000)), 0u);
}

TEST(PackageTransfer, DelimiterFreeStreamIsSentOnceTheBufferIsFull) {
  TestClock clock(Timers::CTimerDispatcher::CreateManual());
  RecordingSender sender(clock);
  sender.SetSendModes({{4, '\n'}});
  const std::string chunk(64 * 1024, 'x');
  // The loop pushes exactly kMaxBuffered bytes, provided that size is a whole number of 64 KiB
  // chunks.
  for (size_t i = 0; i < CPackageTransfer::kMaxBuffered / chunk.size(); ++i) {
    sender.PushText(chunk);
  }
  ASSERT_EQ(sender.Sends().size(), 1u);
  // The extra 2 is the "0:" time prefix. All the bytes must go out as one send once the buffer is
  // full.
  EXPECT_EQ(sender.Sends()[0].size(), 2 + CPackageTransfer::kMaxBuffered);
  EXPECT_EQ(sender.Buffered(), 0u);
}

TEST(PackageTransfer, RealClockPauseReleasesTheHeldBytes) {
  TestClock clock(std::make_unique<Timers::CTimerDispatcher>(2));
  RecordingSender sender(clock);
  sender.SetSendModes({{1, 20}});
  sender.PushText("a");
  sender.PushText("b");
  ASSERT_TRUE(sender.WaitForSends(2));
  const auto sends = sender.Sends();
  // Real-clock times vary, so only the bytes after the colon are checked, in order.
  EXPECT_EQ(sends[0].substr(sends[0].find(':')), ":a");
  EXPECT_EQ(sends[1].substr(sends[1].find(':')), ":b");
}

}  // namespace
