// The UI loop: registered messages, posting and sending across threads, timers, modal waits.
#include "gui/core/UiLoop.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Gui {
namespace {

using namespace std::chrono_literals;

// RegisterMessage hands out one id per name: two names give two ids, each id is at least 0xC000,
// and asking again for a name, even from another thread, returns the id it already has.
TEST(UiLoopTest, RegisteredNamesGiveOneNumberPerName) {
  const MessageId a = UiLoop::RegisterMessage("UiLoopTest.A");
  const MessageId b = UiLoop::RegisterMessage("UiLoopTest.B");
  EXPECT_NE(a, b);
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(a, UiLoop::RegisterMessage("UiLoopTest.A"));
  MessageId fromThread = 0;
  // The thread is joined before the check, so a matching id shows that the name-to-id table is
  // shared by all threads and not kept per thread.
  std::thread([&] { fromThread = UiLoop::RegisterMessage("UiLoopTest.B"); }).join();
  EXPECT_EQ(b, fromThread);
}

// A worker thread posts three messages; Run() on this thread delivers them in posting order, and
// Quit(7) from inside the third handler makes Run() return 7.
TEST(UiLoopTest, PostedMessagesRunInOrderOnTheLoopThreadWithTheirPayloads) {
  UiLoop loop;
  const TargetId t = loop.AddTarget();
  const MessageId msg = UiLoop::RegisterMessage("UiLoopTest.Posted");
  std::vector<std::string> seen;
  std::thread::id ranOn;
  loop.On(t, msg, [&](const Message& m) -> std::int64_t {
    ranOn = std::this_thread::get_id();
    // The payload is a std::any, so any_cast<std::string> throws std::bad_any_cast unless the
    // poster stored a std::string, which the poster below does.
    seen.push_back(std::any_cast<std::string>(m.payload) + ":" + std::to_string(m.wParam));
    if (seen.size() == 3)
      loop.Quit(7);
    return 0;
  });
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(loop.Post(t, Message{msg, static_cast<std::uint64_t>(i), 0, std::string("p")}));
  });
  EXPECT_EQ(7, loop.Run());
  poster.join();
  EXPECT_EQ((std::vector<std::string>{"p:0", "p:1", "p:2"}), seen);
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
  // Once the loop has quit, Post refuses the message and returns false instead of leaving it
  // queued.
  EXPECT_FALSE(loop.Post(t, Message{msg}));  // after Quit nothing is queued
}

// Send blocks the calling thread until the handler's return value comes back, and gives an empty
// optional when no handler exists; called on the loop thread itself it must run the handler in
// place.
TEST(UiLoopTest, SendWaitsForTheHandlersResultAndRunsDirectlyOnTheLoopThread) {
  UiLoop loop;
  const TargetId t = loop.AddTarget();
  const MessageId twice = UiLoop::RegisterMessage("UiLoopTest.Twice");
  const MessageId nested = UiLoop::RegisterMessage("UiLoopTest.Nested");
  const MessageId unhandled = UiLoop::RegisterMessage("UiLoopTest.Unhandled");
  loop.On(t, twice, [](const Message& m) -> std::int64_t { return m.lParam * 2; });
  std::optional<std::int64_t> inner;
  loop.On(t, nested, [&](const Message&) -> std::int64_t {
    // The twice handler returns lParam * 2, so a Send with lParam 5 yields 10, and a Send with
    // lParam 21 from the other thread yields 42.
    inner = loop.Send(t, Message{twice, 0, 5, {}});  // on the loop thread: no deadlock
    return 1;
  });
  std::optional<std::int64_t> fromThread, none, nestedResult;
  std::thread sender([&] {
    fromThread = loop.Send(t, Message{twice, 0, 21, {}});
    none = loop.Send(t, Message{unhandled});
    nestedResult = loop.Send(t, Message{nested});
    // Quit is called only after all three Sends have returned, so Run() cannot end before every
    // result is stored.
    loop.Quit();
  });
  loop.Run();
  sender.join();
  EXPECT_EQ(42, fromThread);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(1, nestedResult);
  EXPECT_EQ(10, inner);
}

TEST(UiLoopTest, ASenderIsReleasedWhenTheLoopQuits) {
  auto loop = std::make_unique<UiLoop>();
  const TargetId t = loop->AddTarget();
  const MessageId msg = UiLoop::RegisterMessage("UiLoopTest.NeverRun");
  loop->On(t, msg, [](const Message&) -> std::int64_t { return 1; });
  // The result starts at 99 so that an empty optional can come only from Send and not from the
  // initial value.
  std::optional<std::int64_t> result{99};
  std::atomic<bool> queued{false};
  std::thread sender([&] {
    queued = true;
    result = loop->Send(t, Message{msg});  // the loop never runs: Quit releases it
  });
  // Yield until the sender thread is running; the flag is set just before Send, and Quit must
  // leave that Send with an empty result instead of blocking forever.
  while (!queued)
    std::this_thread::yield();
  loop->Quit();
  sender.join();
  EXPECT_FALSE(result.has_value());
}

// The constructor argument bounds the queue: with room for 2 and nothing draining it, the third
// Post returns false.
TEST(UiLoopTest, QueueIsBounded) {
  UiLoop loop(2);
  const TargetId t = loop.AddTarget();
  EXPECT_TRUE(loop.Post(t, Message{1}));
  EXPECT_TRUE(loop.Post(t, Message{1}));
  EXPECT_FALSE(loop.Post(t, Message{1}));
}

// Re-arming id 1 on target a replaces the one-hour timer, so "a1-old" never fires. Id 1 on target
// b is a separate timer. The two targets' firing order is not asserted, so the log is sorted
// first.
TEST(UiLoopTest, RearmingATimerReplacesItAndTimersArePerTarget) {
  UiLoop loop;
  const TargetId a = loop.AddTarget();
  const TargetId b = loop.AddTarget();
  std::vector<std::string> fired;
  loop.SetTimer(a, 1, 1h, [&] { fired.push_back("a1-old"); });
  loop.SetTimer(a, 1, 0ms, [&] {  // replaces the hour-long one
    fired.push_back("a1");
    // Both timers are 0 ms; killing each one from its own callback makes it fire exactly once.
    loop.KillTimer(a, 1);
  });
  loop.SetTimer(b, 1, 0ms, [&] {  // same id, other target: independent
    fired.push_back("b1");
    // KillTimer returns true only while the timer is armed, so a second kill of the same id
    // returns false.
    EXPECT_TRUE(loop.KillTimer(b, 1));
    EXPECT_FALSE(loop.KillTimer(b, 1));
    loop.Quit();
  });
  loop.Run();
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ((std::vector<std::string>{"a1", "b1"}), fired);
}

// The message for the removed target is queued before RemoveTarget runs, and its 0 ms timer is
// armed. The test expects both to be dropped, so ran stays 0 when the other target's handler quits
// the loop.
TEST(UiLoopTest, RemovingATargetDropsItsHandlersAndTimers) {
  UiLoop loop;
  const TargetId gone = loop.AddTarget();
  const TargetId stays = loop.AddTarget();
  const MessageId msg = UiLoop::RegisterMessage("UiLoopTest.Removed");
  int ran = 0;
  loop.On(gone, msg, [&](const Message&) -> std::int64_t { return ++ran; });
  loop.SetTimer(gone, 3, 0ms, [&] { ++ran; });
  loop.On(stays, msg, [&](const Message&) -> std::int64_t {
    loop.Quit();
    return 0;
  });
  loop.Post(gone, Message{msg});
  loop.RemoveTarget(gone);
  loop.Post(stays, Message{msg});
  loop.Run();
  EXPECT_EQ(0, ran);
}

// RunModal pumps messages from inside the ask handler until the predicate holds. The expected log
// says the other message and the answer run during that wait, and ask is not delivered again.
TEST(UiLoopTest, AModalWaitRunsOtherMessagesButNeverTheOneThatAsked) {
  UiLoop loop;
  const TargetId t = loop.AddTarget();
  const MessageId ask = UiLoop::RegisterMessage("UiLoopTest.Ask");
  const MessageId other = UiLoop::RegisterMessage("UiLoopTest.Other");
  const MessageId answer = UiLoop::RegisterMessage("UiLoopTest.Answer");
  std::vector<std::string> log;
  std::optional<std::int64_t> answered;
  std::thread user;
  loop.On(t, ask, [&](const Message&) -> std::int64_t {
    log.push_back("ask");
    // The thread captures by reference and is joined only after Run() returns, so it posts while
    // the nested wait is pumping.
    user = std::thread([&] {  // another thread brings the answer later
      loop.Post(t, Message{other});
      loop.Post(t, Message{answer, 0, 6, {}});
    });
    // The answer handler sets answered to lParam 6 during the nested pump, so the predicate
    // becomes true and RunModal returns true.
    const bool got = loop.RunModal([&] { return answered.has_value(); });
    log.push_back(got ? "answered " + std::to_string(*answered) : "no answer");
    // Quitting from inside the ask handler ends the outer Run() once RunModal has returned.
    loop.Quit();
    return 0;
  });
  loop.On(t, other, [&](const Message&) -> std::int64_t {
    log.push_back("other");
    return 0;
  });
  loop.On(t, answer, [&](const Message& m) -> std::int64_t {
    answered = m.lParam;
    return 0;
  });
  loop.Post(t, Message{ask});
  loop.Run();
  user.join();
  EXPECT_EQ((std::vector<std::string>{"ask", "other", "answered 6"}), log);
}

TEST(UiLoopTest, AModalWaitEndsOnItsTimeoutOrOnQuit) {
  UiLoop loop;
  const TargetId t = loop.AddTarget();
  // With a 0 ms timeout and a predicate that never holds, RunModal returns false at once.
  EXPECT_FALSE(loop.RunModal([] { return false; }, 0ms));
  // The 0 ms timer fires during the next wait, and its Quit(3) is the only thing that can end a
  // wait that has no timeout.
  loop.SetTimer(t, 1, 0ms, [&] { loop.Quit(3); });
  EXPECT_FALSE(loop.RunModal([] { return false; }));
  // A predicate that already holds makes RunModal return true even after the loop has quit.
  EXPECT_TRUE(loop.RunModal([] { return true; }));
}

}  // namespace
}  // namespace Gui
