// Tests of the completion event: waits, signalling from another thread, and a failed creation.
#include "Common/OverlappedIO.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "Common/RunTimeException.h"

namespace {

TEST(OverlappedIO, FreshBlockIsUnsignalled) {
  Common::Ptr<Common::COverlappedIO> io(new Common::COverlappedIO);
  EXPECT_FALSE(io->Wait(0));
  EXPECT_FALSE(io->Wait(1));
}

TEST(OverlappedIO, SignalStaysUntilReset) {
  Common::Ptr<Common::COverlappedIO> io(new Common::COverlappedIO);
  std::thread completer([io] { io->Signal(); });
  EXPECT_TRUE(io->Wait(30000));  // bounded: a broken signal fails instead of hanging
  completer.join();
  EXPECT_TRUE(io->Wait(0));  // manual reset: a wait does not consume it
  io->Signal();              // signalling twice is harmless
  io->Reset();
  EXPECT_FALSE(io->Wait(0));
}

class FailingIO : public Common::COverlappedIO {
 public:
  FailingIO() : COverlappedIO(&Fail) {}
  static Platform::WakeEvent::Made Fail() {
    return {-1, Platform::Result::FromErrno(EMFILE, "eventfd")};
  }
};

TEST(OverlappedIO, FailedCreationThrowsCode11) {
  try {
    FailingIO io;
    FAIL() << "no throw";
  } catch (const CRunTimeException& e) {
    EXPECT_EQ(e.code, 11);
    EXPECT_EQ(e.systemError, EMFILE);
    EXPECT_EQ(e.message, "OverlappedIO : 21 :  : error " + std::to_string(EMFILE) + "  ");
  }
}

}  // namespace
