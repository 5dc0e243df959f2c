// The standing wait on a device and a wake event: what each wait reports when what is wanted
// changes from one wait to the next, over one pty whose slave stands in for the device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/DeviceWait.h"

namespace {

using Platform::DeviceWait;
using Platform::SerialWait;
using Platform::WakeEvent;

class DeviceWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
    ::fcntl(slave_, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  // Empties the slave's input.
  void Drain() const {
    char buf[256];
    while (::read(slave_, buf, sizeof buf) > 0) {
    }
  }

  int master_ = -1;
  int slave_ = -1;
};

std::string Text(const SerialWait& w) {
  std::string s;
  if (w.input) s += "input ";
  if (w.output) s += "output ";
  if (w.woken) s += "woken ";
  if (w.lost) s += "lost ";
  return s.empty() ? "nothing" : s.substr(0, s.size() - 1);
}

// One waiter through a series of waits: the registration follows what each wait asks for, so
// input that waits is not reported to a wait for output alone, and the other way round.
TEST_F(DeviceWaitTest, EachWaitReportsWhatItAsksFor) {
  struct Step {
    const char* what;
    bool byteWaiting;  // a byte from the master waits on the slave
    bool signalled;    // the wake event is signalled
    bool wantInput;
    bool wantOutput;
    const char* found;
  };
  const Step steps[] = {
      {"idle, input wanted", false, false, true, false, "nothing"},
      {"a byte, input wanted", true, false, true, false, "input"},
      {"a byte, output wanted alone", true, false, false, true, "output"},
      {"a byte, nothing wanted", true, false, false, false, "nothing"},
      {"a byte, both wanted", true, false, true, true, "input output"},
      {"a wake, input wanted", false, true, true, false, "woken"},
      {"a wake and a byte", true, true, true, false, "input woken"},
      {"a wake, nothing wanted", false, true, false, false, "woken"},
      {"idle again, input wanted", false, false, true, false, "nothing"},
  };
  WakeEvent wake;
  ASSERT_TRUE(wake.Valid());
  DeviceWait wait(slave_);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Drain();
    wake.Reset();
    if (s.byteWaiting) {
      ASSERT_EQ(::write(master_, "x", 1), 1);
      // The byte reaches the slave's line discipline through the kernel's worker: wait for it.
      ASSERT_EQ(Text(wait.Wait(wake, true, false, 5000)), "input");
    }
    if (s.signalled) wake.Signal();
    EXPECT_EQ(Text(wait.Wait(wake, s.wantInput, s.wantOutput, 0)), s.found);
  }
}

TEST_F(DeviceWaitTest, AWaitEndsWithAByteThatComesDuringIt) {
  WakeEvent wake;
  DeviceWait wait(slave_);
  EXPECT_EQ(Text(wait.Wait(wake, true, false, 0)), "nothing");
  ASSERT_EQ(::write(master_, "x", 1), 1);
  EXPECT_EQ(Text(wait.Wait(wake, true, false, 5000)), "input");
}

TEST_F(DeviceWaitTest, AHangUpIsReportedWhateverIsWanted) {
  WakeEvent wake;
  DeviceWait wait(slave_);
  EXPECT_EQ(Text(wait.Wait(wake, false, false, 0)), "nothing");
  ::close(master_);
  master_ = -1;
  const SerialWait w = wait.Wait(wake, false, false, 5000);
  EXPECT_TRUE(w.lost) << Text(w);
}

// A wake event that could not be made is left out: the device alone is waited on.
TEST_F(DeviceWaitTest, AnInvalidWakeEventIsLeftOut) {
  WakeEvent broken([] { return WakeEvent::Made{-1, Platform::Result::Fail("none", EMFILE)}; });
  ASSERT_FALSE(broken.Valid());
  DeviceWait wait(slave_);
  EXPECT_EQ(Text(wait.Wait(broken, true, false, 0)), "nothing");
  ASSERT_EQ(::write(master_, "x", 1), 1);
  EXPECT_EQ(Text(wait.Wait(broken, true, false, 5000)), "input");
}

}  // namespace
