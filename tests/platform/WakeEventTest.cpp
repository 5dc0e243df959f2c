// WakeEvent: a signal stays until reset and wakes a waiter on another thread; a failed creation is
// reported and leaves an event that never wakes anybody.
#include "platform/WakeEvent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

using Platform::Result;
using Platform::WakeEvent;

constexpr int kWaitMs = 20000;  // bound on a wait that must end early

TEST(WakeEventTest, SignalStaysUntilResetAndWakesAWaiterOnAnotherThread) {
  WakeEvent event;
  ASSERT_TRUE(event.Valid()) << event.Creation().message();
  EXPECT_TRUE(event.Creation().ok());
  EXPECT_FALSE(event.WaitFor(0));
  EXPECT_FALSE(event.WaitFor(1));

  std::thread signaller([&] { event.Signal(); });
  EXPECT_TRUE(event.WaitFor(kWaitMs));
  signaller.join();
  EXPECT_TRUE(event.WaitFor(0));  // a wait does not reset it
  event.Signal();                 // signalling twice is one signal: one Reset clears it
  event.Reset();
  EXPECT_FALSE(event.WaitFor(0));
  event.Reset();  // resetting an unsignalled event neither blocks nor signals it
  EXPECT_FALSE(event.WaitFor(0));
}

TEST(WakeEventTest, SignalKeepsTheCallersErrno) {
  // Signal runs in signal handlers, which must not change errno under the code they interrupted.
  WakeEvent event;
  ASSERT_TRUE(event.Valid());
  errno = ERANGE;
  event.Signal();
  EXPECT_EQ(errno, ERANGE);
  EXPECT_TRUE(event.WaitFor(0));
}

WakeEvent::Made OutOfDescriptors() { return {-1, Result::FromErrno(EMFILE, "eventfd")}; }
WakeEvent::Made NoReasonGiven() { return {-1, Result::Ok()}; }

TEST(WakeEventTest, FailedCreationIsReportedAndTheEventStaysInert) {
  const struct Case {
    const char* name;
    WakeEvent::Maker make;
    int error;
  } cases[] = {
      {"out of descriptors", &OutOfDescriptors, EMFILE},
      {"a maker that gives no reason", &NoReasonGiven, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WakeEvent event(c.make);
    EXPECT_FALSE(event.Valid());
    EXPECT_EQ(event.Fd(), -1);
    EXPECT_FALSE(event.Creation().ok());
    EXPECT_EQ(event.Creation().error(), c.error);
    EXPECT_FALSE(event.Creation().message().empty());
    event.Signal();
    EXPECT_FALSE(event.WaitFor(0));  // no wake-up, and no wait on a descriptor it does not own
    event.Reset();
  }
}

}  // namespace
