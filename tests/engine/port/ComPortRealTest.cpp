// The real COM port over pty pairs that stand in for serial ports in a private port folder.
#include "engine/port/ComPortReal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/Log.h"
#include "platform/SerialDevice.h"
#include "support/PtyPair.h"
#include "support/TempFolder.h"
#include "support/RecordingPortOwner.h"
#include "support/SlowClose.h"

namespace {

using PvxTest::PtyPair;
using PvxTest::RecordingPortOwner;
using PvxTest::TempFolder;

class ComPortRealPty : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.UseForLocations();
    devDir_ = dir_ / "dev";
    ASSERT_TRUE(pty_->Ok());
    ASSERT_TRUE(pty_->Link(devDir_, "COM7"));
    CComPort::Timing timing;
    timing.openPauseMs = 0;
    timing.openRetryMs = 1;
    port_->SetTiming(timing);
    port_->SetOwner(&owner_);
  }
  void TearDown() override {
    port_->SetOwner(nullptr);
    port_->StopOpenThread();
  }

  static const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
  static std::string EveryByte() {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    return all + std::string("\xff\0\0\xff\xff", 5);
  }

  TempFolder dir_;
  std::string devDir_;
  std::unique_ptr<PtyPair> pty_ = std::make_unique<PtyPair>();
  RecordingPortOwner owner_;
  Common::Ptr<CComPortReal> port_{new CComPortReal};
};

TEST_F(ComPortRealPty, MissingPortFailsAfterItsAttempts) {
  std::atomic<int> opens{0};
  port_->SetDeviceOpener([&](const std::string& name) {
    ++opens;
    return Platform::OpenSerialDevice(name);
  });
  EXPECT_FALSE(port_->OpenByName("COM8"));
  EXPECT_EQ(opens.load(), 3);
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_TRUE(port_->OpenByName("COM7"));
  EXPECT_EQ(opens.load(), 4);
  EXPECT_FALSE(port_->Open());  // already open
}

TEST_F(ComPortRealPty, FailedOpenKeepsTheSystemsReason) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"regular file", [](const std::string& path) { std::ofstream(path) << "not a port"; }},
      {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "COM" + std::to_string(20 + n++);
    c.make(devDir_ + "/" + name);
    const std::string said = Platform::OpenSerialDevice(name).result.message();
    ASSERT_FALSE(said.empty());
    EXPECT_FALSE(port_->OpenByName(name));
    EXPECT_EQ(port_->OpenFailure(), said);
  }
  EXPECT_TRUE(port_->OpenByName("COM7"));
  EXPECT_EQ(port_->OpenFailure(), "");
}

TEST_F(ComPortRealPty, OpenThreadLogsOneFailureInTwentyUntilStopped) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  CLog::Instance().SetLineSink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(line);
  });
  std::atomic<int> opens{0};
  std::promise<void> enough;
  port_->SetDeviceOpener([&](const std::string& name) {
    if (++opens == 3 * 45) enough.set_value();
    return Platform::OpenSerialDevice(name);
  });
  port_->SetName("COM8");
  ASSERT_TRUE(port_->StartOpenThread());
  enough.get_future().wait();
  port_->StopOpenThread();
  CLog::Instance().SetLineSink(nullptr);
  const int attempts = (opens.load() + 2) / 3;
  std::lock_guard<std::mutex> lock(linesMutex);
  ASSERT_EQ(static_cast<int>(lines.size()), (attempts - 1) / 20 + 1);
  EXPECT_NE(lines[0].find("] conn: could not open serial port: COM8"), std::string::npos) << lines[0];
  EXPECT_TRUE(owner_.Events().empty());
}

TEST_F(ComPortRealPty, OpenNowOpensOnTheCallersThreadInPlaceOfTheOpenThread) {
  std::atomic<int> opens{0};
  port_->SetDeviceOpener([&](const std::string& name) {
    ++opens;
    return Platform::OpenSerialDevice(name);
  });
  port_->SetName("COM8");  // missing
  ASSERT_TRUE(port_->StartOpenThread());
  EXPECT_EQ(port_->OpenNow(), CComPortReal::OpenNowResult::kFailed);
  const int tried = opens.load();
  port_->SetName("COM7");
  EXPECT_EQ(port_->OpenNow(), CComPortReal::OpenNowResult::kOpen);
  EXPECT_EQ(opens.load(), tried + 1);  // the open thread is gone: it tried nothing more
  // Already open: nothing opened or reported again.
  EXPECT_EQ(port_->OpenNow(), CComPortReal::OpenNowResult::kOpen);
  EXPECT_EQ(opens.load(), tried + 1);
  EXPECT_EQ(owner_.Events(), std::vector<std::string>{"opened:1"});
  ASSERT_TRUE(pty_->Write("in"));
  ASSERT_TRUE(owner_.WaitData(2));  // the wait thread runs
}

TEST_F(ComPortRealPty, DataBothWaysByteExact) {
  port_->OpenByName("COM7");
  ASSERT_TRUE(port_->IsOpen());
  const std::string all = EveryByte();
  ASSERT_TRUE(pty_->Write(all));
  ASSERT_TRUE(owner_.WaitData(all.size()));
  EXPECT_EQ(owner_.Data(), all);
  EXPECT_EQ(port_->Write(Bytes(all), all.size()), all.size());
  EXPECT_EQ(pty_->Read(all.size()), all);
}

// What is left at the end of the bytes may be changes a peer sent behind them (they count in the
// queue's load): a drain ends when the wait thread has made them, not at the bound, on a tty that
// has no modem lines to poll (a pty), whose wait thread then waits for the device alone. (A
// client that joins under the port-open condition waits for the drain of the one that left.)
TEST_F(ComPortRealPty, DrainWritesEndsOnceTheChangesBehindTheBytesAreMade) {
  CComPort::Timing timing = port_->GetTiming();
  timing.drainLimitMs = 60000;
  port_->SetTiming(timing);
  port_->OpenByName("COM7");
  ASSERT_TRUE(port_->IsOpen());
  const std::string block(256 * 1024, 'x');  // more than the pty takes while its far end waits
  ASSERT_EQ(port_->Write(Bytes(block), block.size()), block.size());
  ASSERT_TRUE(port_->RequestBaudRate(300));
  ASSERT_GT(port_->PendingMarks(), 0u);
  auto drained = std::async(std::launch::async, [this] { return port_->DrainWrites(); });
  EXPECT_EQ(pty_->Read(block.size()).size(), block.size());
  ASSERT_EQ(drained.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(drained.get(), 0u);
  EXPECT_EQ(port_->GetBaudRate(), 300u);
}

TEST_F(ComPortRealPty, BytesForAClosedPortArriveWhenItOpens) {
  struct CacheCase {
    int32_t limit;
    std::string expected;
  };
  const CacheCase cases[] = {{8, "6789abcd"}, {100, "0123456789abcd"}, {0, ""}};
  for (const CacheCase& c : cases) {
    port_->SetLimit(c.limit);
    EXPECT_EQ(port_->Write(Bytes("0123456789"), 10), 0u);
    EXPECT_EQ(port_->Write(Bytes("abcd"), 4), 0u);
    ASSERT_TRUE(port_->OpenByName("COM7"));
    ASSERT_EQ(port_->Write(Bytes("!"), 1), 1u);  // written after the cache, so it ends the read
    EXPECT_EQ(pty_->Read(c.expected.size() + 1), c.expected + "!") << c.limit;
    ASSERT_TRUE(port_->Close());
  }
}

// The open thread's open waits for the port's own close, which still sends what the tty held;
// what is written meanwhile waits for the open whole (its writer pauses) and goes out behind what
// the cache held from before.
TEST_F(ComPortRealPty, BytesWrittenWhileTheOpenWaitsForTheCloseGoOutBehindTheCache) {
  PvxTest::SlowClose slow;
  port_->SetLimit(100);
  ASSERT_TRUE(port_->OpenByName("COM7"));
  ASSERT_TRUE(port_->Close());
  ASSERT_TRUE(slow.Started());
  EXPECT_EQ(port_->Write(Bytes("ab"), 2), 0u);  // no open under way: the cache
  EXPECT_FALSE(port_->WriteBlocked());
  ASSERT_TRUE(port_->StartOpenThread());
  EXPECT_EQ(port_->Write(Bytes("cd"), 2), 0u);
  EXPECT_TRUE(port_->WriteBlocked());
  ::usleep(300000);  // the close takes its time: an open that did not wait for it has failed
  EXPECT_TRUE(port_->WriteBlocked());
  EXPECT_FALSE(port_->IsOpen());
  slow.Release();
  ASSERT_TRUE(owner_.WaitEvent("opened:1"));
  EXPECT_EQ(pty_->Read(4), "abcd");
  EXPECT_TRUE(owner_.WaitEvent("room"));  // the writers that paused take up again
  EXPECT_FALSE(port_->WriteBlocked());
}

// A first open that fails leaves what waited for it where bytes for a closed port go, and tells
// the owner, whose writers paused for it.
TEST_F(ComPortRealPty, BytesWaitingForAFirstOpenThatFailsGoToTheCache) {
  port_->SetLimit(100);
  std::promise<void> entered;
  std::promise<void> goOn;
  std::shared_future<void> go = goOn.get_future().share();
  std::atomic<int> opens{0};
  port_->SetDeviceOpener([&](const std::string& name) {
    if (++opens == 1) {
      entered.set_value();
      go.wait();
    }
    return Platform::OpenSerialDevice(name);
  });
  port_->SetName("COM8");  // missing
  ASSERT_TRUE(port_->StartOpenThread());
  entered.get_future().wait();
  EXPECT_EQ(port_->Write(Bytes("xy"), 2), 0u);
  EXPECT_TRUE(port_->WriteBlocked());
  goOn.set_value();
  ASSERT_TRUE(owner_.WaitEvent("room"));
  EXPECT_FALSE(port_->WriteBlocked());
  port_->StopOpenThread();
  ASSERT_TRUE(port_->OpenByName("COM7"));
  EXPECT_EQ(pty_->Read(2), "xy");
}

TEST_F(ComPortRealPty, UnplugLossRetryAndDataAgain) {
  owner_.SetReact([](CComPort& port, const std::string& event) {
    if (event == "lost") static_cast<CComPortReal&>(port).StartOpenThread();  // as the protocol does
  });
  port_->SetName("COM7");
  ASSERT_TRUE(port_->StartOpenThread());
  ASSERT_TRUE(owner_.WaitEvent("opened:1"));
  ASSERT_TRUE(pty_->Write("one"));
  ASSERT_TRUE(owner_.WaitData(3));

  pty_->CloseMaster();  // unplugged
  ASSERT_TRUE(owner_.WaitEvent("lost"));
  EXPECT_FALSE(port_->IsOpen());
  auto replugged = std::make_unique<PtyPair>();
  ASSERT_TRUE(replugged->Ok());
  ASSERT_TRUE(replugged->Link(devDir_, "COM7"));
  ASSERT_TRUE(owner_.WaitEvent("opened:1", 2));
  ASSERT_TRUE(replugged->Write("two"));
  ASSERT_TRUE(owner_.WaitData(6));
  EXPECT_EQ(owner_.Data(), "onetwo");
  EXPECT_EQ(port_->Write(Bytes("back"), 4), 4u);
  EXPECT_EQ(replugged->Read(4), "back");
  EXPECT_EQ(owner_.Events(),
            (std::vector<std::string>{"opened:1", "data", "lost", "opened:1", "data"}));
}

TEST_F(ComPortRealPty, ComSettingsTextIsAppliedAndReported) {
  struct TextCase {
    std::string text;
    bool applied;
    std::string settings;     // the settings text afterwards
    std::vector<std::string> stty;  // flags the pty shows (it keeps 8 data bits, no parity)
  };
  const TextCase cases[] = {
      // The settings text says what the pty took: it keeps 8 data bits and no parity.
      {"115200,E,7,2,P", true, "115200,N,8,2,P", {"speed 115200 baud;", "cstopb", "crtscts"}},
      {"19200,O,7,1.5", true, "19200,N,8,1.5", {"speed 19200 baud;", "cstopb", "-crtscts"}},
      {"9600,N,8,1,X", true, "9600,N,8,1,X", {"speed 9600 baud;", "-cstopb", "ixon", "ixoff"}},
      {"250000,S,5,1", true, "250000,N,8,1", {"-crtscts", "-ixon"}},
      {"0,N,8,1", false, "250000,N,8,1", {}},    // a rate of 0 would hang up
      {"9600,N,9,1", false, "250000,N,8,1", {}},  // no such word length
  };
  const std::string before = pty_->Stty();
  ASSERT_TRUE(port_->OpenByName("COM7"));
  for (const TextCase& c : cases) {
    EXPECT_EQ(port_->SetComSettingsText(c.text), c.applied) << c.text;
    EXPECT_EQ(port_->GetCurrentSettingsText(), c.settings) << c.text;
    std::string stty = pty_->Stty();
    std::replace(stty.begin(), stty.end(), '\n', ' ');
    for (const std::string& flag : c.stty) {
      EXPECT_NE((" " + stty).find(" " + flag + " "), std::string::npos) << c.text << ": " << flag << "\n" << stty;
    }
  }
  // Applied again on the next open; gone (and the port's own settings back) after a close.
  ASSERT_TRUE(port_->SetComSettingsText("57600,N,8,1"));
  ASSERT_TRUE(port_->Close());
  EXPECT_EQ(port_->GetCurrentSettingsText(), "");
  EXPECT_EQ(pty_->Stty(), before);
  ASSERT_TRUE(port_->Open());
  EXPECT_EQ(port_->GetCurrentSettingsText(), "57600,N,8,1");
  EXPECT_NE(pty_->Stty().find("speed 57600 baud;"), std::string::npos);
}

TEST_F(ComPortRealPty, SettingsTextOverridesAndFlowWords) {
  ASSERT_TRUE(port_->OpenByName("COM7"));
  ASSERT_TRUE(port_->SetComSettingsText("9600,N,8,1"));
  struct OverrideCase {
    SettingsOverrides overrides;
    std::string text;
  };
  const OverrideCase cases[] = {
      {{}, "9600,N,8,1"},
      {{4800u, 2, 3, 6, std::nullopt, std::nullopt}, "4800,M,6,2"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x1Au, 0x80u}, "9600,N,8,1,P"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x1Au, 0xC0u}, "9600,N,8,1,P(RTSCTS)"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x08u, 0x80u}, "9600,N,8,1,P(RTSCTS)"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x01u, 0x43u}, "9600,N,8,1,X"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x01u, 0x03u}, "9600,N,8,1"},
  };
  for (const OverrideCase& c : cases) EXPECT_EQ(port_->GetSettingsText(c.overrides), c.text);
}

}  // namespace
