/*
 * Checks CTimersQueue on top of a timer dispatcher. A manual dispatcher, whose Advance returns how
 * many callbacks ran, pins down firing order, one-shot and periodic behaviour, deletion, and how
 * long the queue holds each target. Dispatchers with real worker threads check that callbacks run
 * side by side, that deletion does not block, and that under mixed load the count of destroyed
 * targets matches the count created. ProbeTimer is the queue's timer policy: OnTimer counts each
 * firing on its Probe target and then runs the probe's onFire hook, which tests use to delete or
 * re-arm timers from inside callbacks. Gate lets threads wait for a one-time signal with a time
 * limit.
 */
#include "Timers/TimersQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Timers::Millis;

// Declared ahead because the Queue and Context aliases below name it, and its own OnTimer takes
// both aliases as parameters.
struct ProbeTimer;
using Queue = Timers::CTimersQueue<ProbeTimer>;
using Context = Timers::TContext<ProbeTimer>;

// A timer target that counts its callbacks and its own destruction.
struct Probe : Common::CRefCounter {
  explicit Probe(std::atomic<int>* destroyed = nullptr, int id = 0) : destroyed_(destroyed), id_(id) {}
  // Clears alive_ before counting, so OnTimer's check on alive_ flags a callback that reaches a
  // probe whose destructor already ran; a null counter simply skips the count.
  ~Probe() override {
    alive_ = false;
    if (destroyed_ != nullptr) {
      destroyed_->fetch_add(1);
    }
  }
  std::atomic<int> fired{0};
  std::function<void(Queue&, Context&)> onFire;  // set before arming
  std::atomic<int>* destroyed_;
  int id_;
  std::atomic<bool> alive_{true};
};

struct ProbeTimer {
  using Target = Probe;
  // Runs once per firing and increments fired before the hook, so a hook reading fired sees the
  // current firing included; the periodic test relies on this when it stops at a count of 3.
  static void OnTimer(Queue& queue, Context& context) {
    Probe& probe = context.target();
    EXPECT_TRUE(probe.alive_.load());
    probe.fired.fetch_add(1);
    if (probe.onFire) {
      probe.onFire(queue, context);
    }
  }
};

// A one-time signal with a bounded wait.
class Gate {
 public:
  // Setting the flag under the mutex means a waiter cannot check the predicate, miss the change
  // and then sleep through the notification.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns true as soon as the gate is open, even if it opened before the call, and false only
  // after the limit, so a broken test fails instead of hanging.
  bool Wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class ManualQueue : public ::testing::Test {
 protected:
  std::unique_ptr<Timers::CTimerDispatcher> clock_ = Timers::CTimerDispatcher::CreateManual();
  // Held by pointer so a test can destroy the queue alone; declared after clock_, so it is also
  // destroyed before the dispatcher it uses.
  std::unique_ptr<Queue> queue_ = std::make_unique<Queue>(*clock_);
};

TEST_F(ManualQueue, OneShotFiresOnceAtItsDueTimeAndLeavesTheQueue) {
  Common::Ptr<Probe> probe(new Probe);
  ASSERT_TRUE(queue_->CreateTimer(probe, Millis(100)));
  EXPECT_EQ(clock_->Advance(Millis(99)), 0u);
  EXPECT_EQ(clock_->Advance(Millis(1)), 1u);
  EXPECT_EQ(clock_->Advance(Millis(1000)), 0u);
  EXPECT_EQ(probe->fired.load(), 1);
  EXPECT_EQ(queue_->ArmedCount(), 0u);
  EXPECT_FALSE(queue_->DeleteTimer(probe.get()));
}

TEST_F(ManualQueue, DeleteOfUnarmedTargetReturnsFalseAndLeavesOthers) {
  Common::Ptr<Probe> armed(new Probe), other(new Probe);
  ASSERT_TRUE(queue_->CreateTimer(armed, Millis(10)));
  // DeleteTimer looks timers up by target, so a target that was never armed gives false and the
  // other timer still fires.
  EXPECT_FALSE(queue_->DeleteTimer(other.get()));
  EXPECT_EQ(clock_->Advance(Millis(10)), 1u);
  EXPECT_EQ(armed->fired.load(), 1);
}

TEST_F(ManualQueue, ArmingTwiceGivesTwoTimersAndTwoDeletesStopBoth) {
  Common::Ptr<Probe> probe(new Probe);
  ASSERT_TRUE(queue_->CreateTimer(probe, Millis(10)));
  // The same target armed twice makes two separate timers; each DeleteTimer removes one of them,
  // and the third call finds none.
  ASSERT_TRUE(queue_->CreateTimer(probe, Millis(20)));
  EXPECT_EQ(queue_->ArmedCount(probe.get()), 2u);
  EXPECT_TRUE(queue_->DeleteTimer(probe.get()));
  EXPECT_TRUE(queue_->DeleteTimer(probe.get()));
  EXPECT_FALSE(queue_->DeleteTimer(probe.get()));
  EXPECT_EQ(clock_->Advance(Millis(100)), 0u);
  EXPECT_EQ(probe->fired.load(), 0);
  EXPECT_EQ(clock_->PendingCount(), 0u);
}

TEST_F(ManualQueue, TimersFireInDueOrderAndTiesInArmingOrder) {
  std::vector<int> order;
  std::vector<Common::Ptr<Probe>> probes;
  // Trace: due times 0 (id 4), 10 (id 1, then id 3, armed in that order), 20 (id 2) and 30 (id 0)
  // give the order 4, 1, 3, 2, 0 within one 30 ms advance.
  const int dues[] = {30, 10, 20, 10, 0};
  for (int i = 0; i < 5; ++i) {
    probes.emplace_back(new Probe(nullptr, i));
    probes.back()->onFire = [&order](Queue&, Context& c) { order.push_back(c.target().id_); };
    ASSERT_TRUE(queue_->CreateTimer(probes.back(), Millis(dues[i])));
  }
  EXPECT_EQ(clock_->Advance(Millis(30)), 5u);
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 2, 0}));
}

TEST_F(ManualQueue, TheQueueHoldsTheTargetUntilItsCallbackHasRun) {
  std::atomic<int> destroyed{0};
  // The temporary Ptr dies at the end of this statement, so from here on only the queue keeps the
  // probe alive.
  ASSERT_TRUE(queue_->CreateTimer(Common::Ptr<Probe>(new Probe(&destroyed)), Millis(5)));
  EXPECT_EQ(destroyed.load(), 0);
  clock_->Advance(Millis(5));  // the probe checks it is alive inside the callback
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(ManualQueue, HandlerDeletingItsOwnTimerFinishesAndThenReleasesIt) {
  std::atomic<int> destroyed{0};
  Common::Ptr<Probe> probe(new Probe(&destroyed));
  bool deleted = false;
  probe->onFire = [&](Queue& q, Context& c) {
    deleted = q.DeleteTimer(&c.target());
    EXPECT_TRUE(c.Cancelled());
    EXPECT_TRUE(c.target().alive_.load());  // still held by the running callback
  };
  ASSERT_TRUE(queue_->CreateTimer(probe, Millis(5), /*periodic=*/true));
  // With the test's reference dropped, the queue and the running callback are the only holders, so
  // the destruction count shows when they let go.
  probe.reset();
  EXPECT_EQ(clock_->Advance(Millis(50)), 1u);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(ManualQueue, PeriodicTimerRepeatsUntilItsHandlerRemovesIt) {
  Common::Ptr<Probe> probe(new Probe);
  probe->onFire = [](Queue& q, Context& c) {
    // fired already counts this firing, so the timer is removed during its third callback;
    // RemoveTimer takes the context, that is, the timer now running.
    if (c.target().fired.load() == 3) {
      q.RemoveTimer(c);
    }
  };
  ASSERT_TRUE(queue_->CreateTimer(probe, Millis(10), /*periodic=*/true));
  // Firings at 10 and 20 ms fall within 25 ms; the one at 30 ms is the third, which removes the
  // timer, so a further 100 ms gives only that one.
  EXPECT_EQ(clock_->Advance(Millis(25)), 2u);
  EXPECT_EQ(clock_->Advance(Millis(100)), 1u);
  EXPECT_EQ(probe->fired.load(), 3);
  EXPECT_EQ(queue_->ArmedCount(), 0u);
}

TEST_F(ManualQueue, TimerArmedInsideACallbackCountsFromThatCallback) {
  Common::Ptr<Probe> first(new Probe), second(new Probe);
  // Armed at the first timer's firing time of 10 ms, so the second timer is due at 20 ms, not 10
  // ms from the start.
  first->onFire = [&](Queue& q, Context&) { q.CreateTimer(second, Millis(10)); };
  ASSERT_TRUE(queue_->CreateTimer(first, Millis(10)));
  EXPECT_EQ(clock_->Advance(Millis(19)), 1u);
  EXPECT_EQ(clock_->Advance(Millis(1)), 1u);
  EXPECT_EQ(second->fired.load(), 1);
}

TEST_F(ManualQueue, InvalidArgumentsArmNothing) {
  Common::Ptr<Probe> probe(new Probe);
  // Refused: a null target and a periodic timer with a zero period; neither leaves a timer behind,
  // as the later advance of zero firing exactly one callback shows.
  EXPECT_FALSE(queue_->CreateTimer(nullptr, Millis(1)));
  EXPECT_FALSE(queue_->CreateTimer(probe, Millis(0), /*periodic=*/true));
  EXPECT_TRUE(queue_->CreateTimer(probe, Millis(-100)));  // a negative delay fires at once
  EXPECT_EQ(clock_->Advance(Millis(0)), 1u);
}

TEST_F(ManualQueue, DestroyingTheQueueReleasesItsArmedTargets) {
  std::atomic<int> destroyed{0};
  ASSERT_TRUE(queue_->CreateTimer(Common::Ptr<Probe>(new Probe(&destroyed)), Millis(5)));
  ASSERT_TRUE(queue_->CreateTimer(Common::Ptr<Probe>(new Probe(&destroyed)), Millis(5), true));
  queue_.reset();
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_EQ(clock_->Advance(Millis(10)), 0u);
}

TEST(RealQueue, OneSlowCallbackDoesNotHoldBackAnotherTimer) {
  Timers::CTimerDispatcher dispatcher(2);
  Queue queue(dispatcher);
  Gate fastFired;
  Common::Ptr<Probe> slow(new Probe), fast(new Probe);
  bool fastCameFirst = false;
  // The slow callback fires first, at 0 ms, and blocks on the gate for up to ten seconds; it
  // records true only if the fast callback opened the gate on the other worker meanwhile.
  slow->onFire = [&](Queue&, Context&) { fastCameFirst = fastFired.Wait(); };
  fast->onFire = [&](Queue&, Context&) { fastFired.Open(); };
  ASSERT_TRUE(queue.CreateTimer(slow, Millis(0)));
  ASSERT_TRUE(queue.CreateTimer(fast, Millis(20)));
  ASSERT_TRUE(fastFired.Wait());
  // Waiting for the dispatcher to go idle makes sure the slow callback has written fastCameFirst
  // before it is read.
  dispatcher.WaitIdle();
  EXPECT_TRUE(fastCameFirst);
}

TEST(RealQueue, DeleteDoesNotWaitForTheRunningCallback) {
  Timers::CTimerDispatcher dispatcher(1);
  Queue queue(dispatcher);
  Gate entered, release;
  Common::Ptr<Probe> probe(new Probe);
  probe->onFire = [&](Queue&, Context& c) {
    entered.Open();
    release.Wait();
    EXPECT_TRUE(c.Cancelled());
  };
  ASSERT_TRUE(queue.CreateTimer(probe, Millis(1), /*periodic=*/true));
  ASSERT_TRUE(entered.Wait());
  EXPECT_TRUE(queue.DeleteTimer(probe.get()));  // returns while the callback is blocked
  release.Open();
  dispatcher.WaitIdle();
  EXPECT_EQ(probe->fired.load(), 1);  // cancelled while running: not repeated
}

TEST(RealQueue, StressCreateDeleteAndFireFromSeveralThreads) {
  std::atomic<int> created{0}, destroyed{0}, selfDeleted{0};
  {
    Timers::CTimerDispatcher dispatcher(4);
    Queue queue(dispatcher);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t));
        std::vector<Common::Ptr<Probe>> mine;
        for (int i = 0; i < 1500; ++i) {
          Common::Ptr<Probe> probe(new Probe(&destroyed, i));
          created.fetch_add(1);
          // Kind 0 deletes its own timer, kind 1 re-arms its target once on the first firing, and
          // kinds 2 and 3 have no hook.
          const unsigned kind = random() % 4;
          if (kind == 0) {  // some handlers stop their own timer, periodic ones included
            probe->onFire = [&selfDeleted](Queue& q, Context& c) {
              if (q.DeleteTimer(&c.target())) {
                selfDeleted.fetch_add(1);
              }
            };
          } else if (kind == 1) {  // others arm their target once more from inside the callback
            probe->onFire = [](Queue& q, Context& c) {
              if (c.target().fired.load() == 1) {
                q.CreateTimer(Common::Ptr<Probe>(&c.target()), Millis(1));
              }
            };
          }
          queue.CreateTimer(probe, Millis(random() % 3), random() % 4 == 0);
          mine.push_back(probe);
          if (random() % 2 == 0) {
            // Picks one of this thread's recent probes, which may already have fired or been
            // deleted, so either result is fine.
            queue.DeleteTimer(mine[random() % mine.size()].get());
          }
          if (mine.size() > 32) {
            mine.erase(mine.begin());  // the queue alone keeps armed targets alive
          }
        }
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    // On a loaded machine the mix may end before any self-stopping timer fired: one more, left to
    // fire among the rest, stops its own periodic timer for certain.
    Gate stopped;
    Common::Ptr<Probe> last(new Probe(&destroyed, -1));
    created.fetch_add(1);
    last->onFire = [&selfDeleted, &stopped](Queue& q, Context& c) {
      if (q.DeleteTimer(&c.target())) {
        selfDeleted.fetch_add(1);
        stopped.Open();
      }
    };
    ASSERT_TRUE(queue.CreateTimer(last, Millis(1), /*periodic=*/true));
    last.reset();
    EXPECT_TRUE(stopped.Wait());
  }  // the queue stops what is still armed, then the dispatcher stops
  // With the queue and then the dispatcher gone, the number of destroyed probes must equal the
  // number created, the last probe included.
  EXPECT_EQ(destroyed.load(), created.load());
  EXPECT_GT(selfDeleted.load(), 0);
}

}  // namespace
