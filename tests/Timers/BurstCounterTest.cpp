// CBurstCounter on a manual clock: which events begin a burst, when counts are told and how many;
// End and destruction; and counting from several threads on the real dispatcher.
#include "Timers/BurstCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Timers::CBurstCounter;
using Timers::CTimerDispatcher;
using Timers::Millis;

struct Telling {
  long long atMs;
  uint64_t count;
  bool operator==(const Telling&) const = default;
};

// A counter on a manual clock (quiet 10 s, period 60 s) and what it told, with the clock's time.
class BurstCounterTest : public ::testing::Test {
 protected:
  BurstCounterTest()
      : clock_(CTimerDispatcher::CreateManual()),
        counter_(std::make_unique<CBurstCounter>(
            [this](uint64_t count) { told_.push_back({Ms(), count}); },
            CBurstCounter::Times{Millis(10000), Millis(60000)}, clock_.get())) {}

  long long Ms() const { return std::chrono::duration_cast<Millis>(clock_->Now().time_since_epoch()).count(); }
  void AdvanceTo(long long ms) {
    if (ms > Ms()) clock_->Advance(Millis(ms - Ms()));
  }

  std::unique_ptr<CTimerDispatcher> clock_;
  std::vector<Telling> told_;
  std::unique_ptr<CBurstCounter> counter_;
};

TEST_F(BurstCounterTest, EventsAreToldOncePerBurstAndCountedAtItsEndAndEachPeriod) {
  struct Case {
    std::string name;
    std::vector<long long> events;   // times in ms
    size_t bursts;                   // events that began a burst
    std::vector<Telling> told;
  };
  std::vector<long long> everySecond;
  for (long long t = 0; t <= 150000; t += 1000) everySecond.push_back(t);
  const std::vector<Case> cases = {
      {"a lone event tells nothing more", {0}, 1, {}},
      // Checks every 10 s from the start: at 10 s the last event is 9.7 s old, at 20 s the burst ends.
      {"a short burst is counted once it is quiet", {0, 100, 200, 300}, 1, {{20000, 3}}},
      {"two bursts apart are two", {0, 1000, 25000, 26000}, 2, {{20000, 1}, {45000, 1}}},
      // 151 events: 59 before the first period's check, 60 in the second, 31 until the end.
      {"a long burst is counted every period and at its end", everySecond, 1,
       {{60000, 59}, {120000, 60}, {160000, 31}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counter_.reset();
    clock_ = CTimerDispatcher::CreateManual();
    counter_ = std::make_unique<CBurstCounter>(
        [this](uint64_t count) { told_.push_back({Ms(), count}); },
        CBurstCounter::Times{Millis(10000), Millis(60000)}, clock_.get());
    told_.clear();
    size_t bursts = 0;
    for (long long at : c.events) {
      AdvanceTo(at);
      bursts += counter_->Count() ? 1 : 0;
    }
    AdvanceTo(c.events.back() + 60000);
    EXPECT_EQ(bursts, c.bursts);
    EXPECT_EQ(told_, c.told);
    EXPECT_EQ(clock_->PendingCount(), 0u) << "the check outlived its burst";
  }
}

TEST_F(BurstCounterTest, EndTellsAtOnceAndTheNextEventBeginsAnotherBurst) {
  EXPECT_TRUE(counter_->Count());
  AdvanceTo(500);
  EXPECT_FALSE(counter_->Count());
  EXPECT_FALSE(counter_->Count());
  counter_->End();
  EXPECT_EQ(told_, (std::vector<Telling>{{500, 2}}));
  EXPECT_EQ(clock_->PendingCount(), 0u);
  counter_->End();  // nothing more to tell
  EXPECT_TRUE(counter_->Count());
  AdvanceTo(100000);
  EXPECT_EQ(told_.size(), 1u);
}

TEST_F(BurstCounterTest, DestructionDropsTheUntoldCountAndItsCheck) {
  EXPECT_TRUE(counter_->Count());
  EXPECT_FALSE(counter_->Count());
  counter_.reset();
  EXPECT_EQ(clock_->PendingCount(), 0u);
  AdvanceTo(100000);
  EXPECT_TRUE(told_.empty());
}

TEST(BurstCounterThreads, EveryEventIsEitherABurstsFirstOrCounted) {
  CTimerDispatcher dispatcher(2);
  std::mutex m;
  uint64_t told = 0;
  // Bursts end and begin while the threads count: checks every 1 ms.
  auto counter = std::make_unique<CBurstCounter>(
      [&](uint64_t count) {
        std::lock_guard lock(m);
        told += count;
      },
      CBurstCounter::Times{Millis(1), Millis(2)}, &dispatcher);
  std::atomic<uint64_t> firsts{0};
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kEach; ++n) firsts += counter->Count() ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  counter->End();
  std::lock_guard lock(m);
  EXPECT_EQ(firsts.load() + told, uint64_t{kThreads} * kEach);
  EXPECT_GE(firsts.load(), 1u);
}

}  // namespace
