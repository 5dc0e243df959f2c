// The real tty device over pty pairs placed in a private port folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "support/PtyPair.h"
#include "support/TempFolder.h"
#include "platform/SerialDevice.h"

namespace {

using Platform::OpenSerialDevice;
using PvxTest::PtyPair;
using PvxTest::TempFolder;

class TtyDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.UseForLocations();
    devDir_ = dir_ / "dev";
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(pty_.Link(devDir_, "COM7"));
  }

  // Reads from the device until `count` data bytes came, the line was lost, or a wait timed out.
  static std::string ReadData(Platform::SerialDevice& dev, size_t count, bool* lost = nullptr) {
    Platform::WakeEvent wake;
    std::string out;
    while (out.size() < count) {
      const Platform::SerialWait w = dev.Wait(wake, true, false, 5000);
      uint8_t buf[64];
      const Platform::SerialIo io = dev.Read(buf);
      out.append(reinterpret_cast<const char*>(buf), io.count);
      if (io.lost || w.lost) {
        if (lost != nullptr) *lost = true;
        break;
      }
      if (!w.input) break;
    }
    return out;
  }

  static bool HasFlag(const std::string& stty, const std::string& flag) {
    for (size_t at = stty.find(flag); at != std::string::npos; at = stty.find(flag, at + 1)) {
      const bool startsWord = at == 0 || stty[at - 1] == ' ' || stty[at - 1] == '\n';
      const size_t end = at + flag.size();
      const bool endsWord = end == stty.size() || stty[end] == ' ' || stty[end] == '\n';
      if (startsWord && endsWord) return true;
    }
    return false;
  }

  TempFolder dir_;
  std::string devDir_;
  PtyPair pty_;
};

TEST_F(TtyDevice, RefusesWhatIsNotAFreeTtyOfThePortFolder) {
  { std::ofstream(devDir_ + "/FILE") << "x"; }
  ASSERT_EQ(::symlink("/dev/null", (devDir_ + "/NULLDEV").c_str()), 0);
  const char* names[] = {"", "../COM7", "a/b", "COM 7", "MISSING", "FILE", "NULLDEV"};
  for (const char* name : names) {
    const Platform::SerialOpen open = OpenSerialDevice(name);
    EXPECT_FALSE(open.result.ok()) << name;
    EXPECT_EQ(open.device, nullptr) << name;
  }
  Platform::SerialOpen first = OpenSerialDevice("COM7");
  ASSERT_TRUE(first.result.ok()) << first.result.message();
  const Platform::SerialOpen second = OpenSerialDevice("COM7");
  EXPECT_FALSE(second.result.ok());
  first.device.reset();  // the lock goes with the device
  EXPECT_TRUE(OpenSerialDevice("COM7").result.ok());
}

TEST_F(TtyDevice, MovesEveryByteValueBothWays) {
  Platform::SerialOpen open = OpenSerialDevice("COM7");
  ASSERT_TRUE(open.result.ok()) << open.result.message();
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  all += std::string("\xff\xff\0\0\xff", 5);  // bytes that look like marks once escaped
  ASSERT_TRUE(pty_.Write(all));
  EXPECT_EQ(ReadData(*open.device, all.size()), all);

  const Platform::SerialIo io = open.device->Write(
      std::span(reinterpret_cast<const uint8_t*>(all.data()), all.size()));
  ASSERT_EQ(io.count, all.size());
  EXPECT_EQ(pty_.Read(all.size()), all);
}

// Bytes that came in before the port was opened were taken in under the device's earlier modes:
// without marks, or with them where those modes had PARMRK (a service that was killed leaves them).
// Either way they, and what comes after the open, read exact.
TEST_F(TtyDevice, BytesWaitingBeforeTheOpenReadExact) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  all += std::string("\xff\0\xff\xff\0\0\xff", 7);
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked before" : "unmarked before");
    const int slave = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    ::cfmakeraw(&t);
    if (marked) t.c_iflag |= PARMRK | INPCK;
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    ASSERT_TRUE(pty_.Write(all + all));
    // The line discipline takes them in (marked or not) a moment later.
    int waiting = 0;
    for (int i = 0; i < 500 && waiting < static_cast<int>(2 * all.size()); ++i) {
      if (i > 0) ::usleep(2000);
      ASSERT_EQ(::ioctl(slave, FIONREAD, &waiting), 0);
    }
    ASSERT_GE(waiting, static_cast<int>(2 * all.size()));
    ::close(slave);
    Platform::SerialOpen open = OpenSerialDevice("COM7");
    ASSERT_TRUE(open.result.ok()) << open.result.message();
    ASSERT_TRUE(pty_.Write(all));
    EXPECT_EQ(ReadData(*open.device, 3 * all.size()), all + all + all);
  }
}

TEST_F(TtyDevice, AppliesSettingsKeepsTheWordsAndRestoresOnClose) {
  const std::string before = pty_.Stty();
  ASSERT_FALSE(before.empty());
  Platform::SerialOpen open = OpenSerialDevice("COM7");
  ASSERT_TRUE(open.result.ok()) << open.result.message();
  Platform::SerialDevice& dev = *open.device;
  ASSERT_TRUE(dev.SetBaudRate(115200).ok());
  // A pty keeps 8 data bits without parity (the kernel changes them back without failing): the
  // device shows what it kept, the two stop bits it took included.
  ASSERT_TRUE(dev.SetLineControl({2, 2, 7}).ok());
  EXPECT_EQ(dev.GetLineControl(), (Platform::SerialLineControl{2, 0, 8}));
  const Platform::SerialHandFlow rtscts{0x1A, 0x80, 0, 0};
  ASSERT_TRUE(dev.SetHandFlow(rtscts).ok());
  const std::string applied = pty_.Stty();
  EXPECT_NE(applied.find("speed 115200 baud"), std::string::npos) << applied;
  // A pty keeps 8 data bits without parity, so only the other flags show there; it receives no
  // break or byte in error, so its input is not marked.
  for (const char* flag : {"cstopb", "crtscts", "clocal", "-parmrk", "-inpck", "-icanon", "-echo",
                           "-opost", "-ixon", "-brkint", "-ignpar"}) {
    EXPECT_TRUE(HasFlag(applied, flag)) << flag << "\n" << applied;
  }
  EXPECT_EQ(dev.GetBaudRate(), 115200u);
  // One and a half stop bits are CSTOPB as two are: kept as asked.
  ASSERT_TRUE(dev.SetLineControl({1, 0, 8}).ok());
  EXPECT_EQ(dev.GetLineControl(), (Platform::SerialLineControl{1, 0, 8}));
  EXPECT_EQ(dev.GetHandFlow(), rtscts);  // the words as set, DSR handshake included

  // Refused values leave the port as it was.
  EXPECT_FALSE(dev.SetBaudRate(0).ok());
  EXPECT_FALSE(dev.SetLineControl({0, 5, 8}).ok());
  EXPECT_FALSE(dev.SetLineControl({0, 0, 9}).ok());
  EXPECT_EQ(pty_.Stty(), applied);

  // A pty has no modem lines.
  EXPECT_FALSE(dev.GetModemStatus().has_value());
  open.device.reset();
  EXPECT_EQ(pty_.Stty(), before);
}

TEST_F(TtyDevice, HangUpIsALoss) {
  Platform::SerialOpen open = OpenSerialDevice("COM7");
  ASSERT_TRUE(open.result.ok()) << open.result.message();
  ASSERT_TRUE(pty_.Write("xy"));
  pty_.CloseMaster();
  bool lost = false;
  ReadData(*open.device, 100, &lost);
  EXPECT_TRUE(lost);
}

TEST_F(TtyDevice, WaitReturnsOnTheWakeEvent) {
  Platform::SerialOpen open = OpenSerialDevice("COM7");
  ASSERT_TRUE(open.result.ok()) << open.result.message();
  Platform::WakeEvent wake;
  wake.Signal();
  const Platform::SerialWait w = open.device->Wait(wake, true, false, -1);
  EXPECT_TRUE(w.woken);
  EXPECT_FALSE(w.input);
}

}  // namespace

namespace {

TEST_F(TtyDevice, HandFlowWordsMapToFlowFlags) {
  struct FlowCase {
    Platform::SerialHandFlow hf;
    std::vector<std::string> flags;
  };
  const FlowCase cases[] = {
      {{0x01, 0x40, 0, 0}, {"-crtscts", "-ixon", "-ixoff"}},  // none
      {{0x01, 0x43, 0, 0}, {"-crtscts", "ixon", "ixoff"}},    // XON/XOFF
      {{0x1A, 0x80, 0, 0}, {"crtscts", "-ixon", "-ixoff"}},   // hardware
      {{0x08, 0x40, 0, 0}, {"crtscts"}},                      // CTS handshake alone
  };
  Platform::SerialOpen open = OpenSerialDevice("COM7");
  ASSERT_TRUE(open.result.ok()) << open.result.message();
  for (const FlowCase& c : cases) {
    ASSERT_TRUE(open.device->SetHandFlow(c.hf).ok());
    const std::string stty = pty_.Stty();
    for (const std::string& flag : c.flags) {
      EXPECT_TRUE(HasFlag(stty, flag)) << c.hf.controlHandShake << "/" << c.hf.flowReplace << " " << flag;
    }
    EXPECT_EQ(open.device->GetHandFlow(), c.hf);
  }
}

}  // namespace
