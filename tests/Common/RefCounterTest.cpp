/*
 * Checks that a shared object is deleted exactly once when two threads drop its last two
 * references at the same time. Also checks that resetting an empty Ptr does nothing, and that a
 * CCSLock guard is recursive on one thread and leaves the lock free for another.
 */
#include "Common/RefCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Common/CSLock.h"

namespace {

struct Counted : Common::CRefCounter {
  explicit Counted(std::atomic<int>& deletions) : deletions_(deletions) {}
  ~Counted() override { deletions_.fetch_add(1); }
  std::atomic<int>& deletions_;
};

TEST(RefCounter, LastOfTwoConcurrentReleasesDeletesExactlyOnce) {
  for (int round = 0; round < 2000; ++round) {
    std::atomic<int> deletions{0};
    Common::Ptr<Counted> a(new Counted(deletions));
    Common::Ptr<Counted> b = a;
    std::atomic<bool> go{false};
    // Both threads spin on go so their resets start together. 2000 rounds raise the chance that
    // they overlap.
    std::thread t1([&] { while (!go) {} a.reset(); });
    std::thread t2([&] { while (!go) {} b.reset(); });
    go = true;
    t1.join();
    t2.join();
    ASSERT_EQ(deletions.load(), 1);
  }
}

TEST(RefCounter, NullReferenceReleasesNothing) {
  Common::Ptr<Counted> p;
  p.reset();
  EXPECT_FALSE(p);
}

TEST(CSLock, GuardIsRecursiveAndUnlocksOnce) {
  Common::Ptr<CCSLock> lock(new CCSLock);
  {
    CCSLock::Guard outer(*lock);
    CCSLock::Guard inner(*lock);  // same thread: recursive
    inner.Unlock();
    inner.Unlock();  // a second Unlock does nothing
  }
  std::thread other([&] {
    EXPECT_TRUE(lock->TryEnter());
    lock->Leave();
  });
  other.join();
}

}  // namespace
