// The manager with real connections on a pty port whose close is slow, as a serial port's is
// while its flow control holds back unsent output (up to the driver's closing wait, 30 s): the
// control requests are answered at once, and the port opens again once the close has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "connections/ConnectionElement.h"
#include "platform/BackgroundClose.h"
#include "platform/KeyStore.h"
#include "service/Manager.h"
#include "support/CapturedLog.h"
#include "support/LoopbackPeers.h"
#include "support/PtyPair.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for ::close: holds every close until released (or 10 s pass), then closes.
class SlowClose {
 public:
  SlowClose() {
    Platform::SetBackgroundCloser([this](int fd) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      ::close(fd);
      ++ended_;
      changed_.notify_all();
    });
  }
  ~SlowClose() {
    Release();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return ended_ == started_; });
    Platform::SetBackgroundCloser({});
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Whether a close has begun within the time.
  bool Started() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return started_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;  // guarded by mutex_
  int ended_ = 0;    // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
};

std::string Request(const std::string& type, const std::string& name, uint16_t localPort) {
  auto b = Common::CCommandBuilder::Create(type);
  if (localPort == 0) {
    b->AddConnectionName(name);
    return b->GetText();
  }
  CConnectionSettings s;
  s.name = name;
  s.comPort = "ttyS5";
  s.localPort = localPort;
  GUIConnections::AddConnection(*b, EConnectionType::Server, s);
  return b->GetText();
}

class SlowPortClose : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.UseForLocations();
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(pty_.Link(temp_ / "dev", "ttyS5"));
    auto store = std::make_shared<Platform::CKeyStore>(temp_ / "registry");
    SManagerConfig config;
    config.factory = DefaultConnectionFactory();
    config.store = store;
    config.options = Common::Ptr<CServiceOptions>(new CServiceOptions(store));
    config.controlPath = temp_ / "run/PVX_PIPE6";
    config.updateCounterPath = temp_ / "run/update-seq";
    config.loadPause = std::chrono::milliseconds(0);
    manager_ = std::make_unique<CManager>(std::move(config));
  }

  void TearDown() override { manager_->Stop(); }

  std::string Send(const std::string& text) {
    auto parser = Common::CCommandParser::Parse(manager_->ProcessCommand(text));
    return parser ? parser->GetType() : "<unparsable>";
  }

  // Whether the connection's port comes to show as open within 5 s.
  bool PortOpens(const std::string& name) {
    const std::string open = "<name>ttyS5</name>";
    for (int i = 0; i < 500; ++i) {
      const std::string stat = manager_->ProcessCommand(
          "<proto><operation type=\"GETSTAT\" applyto=\"" + name + "\"/></proto>");
      if (stat.find("state=\"2\"") != std::string::npos && stat.find(open) != std::string::npos) {
        return true;
      }
      ::usleep(10000);
    }
    return false;
  }

  PvxTest::CapturedLog log_;
  PvxTest::TempFolder temp_;
  PvxTest::PtyPair pty_;
  SlowClose slow_;  // made before the manager, ended after it
  std::unique_ptr<CManager> manager_;
};

TEST_F(SlowPortClose, ControlRequestsAreAnsweredWhileThePortCloses) {
  ASSERT_EQ(Send(Request("ADD", "first", TestPeers::UnusedPort())), "SUCCESS");
  ASSERT_TRUE(PortOpens("first"));

  const Clock::time_point before = Clock::now();
  EXPECT_EQ(Send(Request("DELETE", "first", 0)), "SUCCESS");
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
  EXPECT_TRUE(slow_.Started());

  // The service goes on: it answers, and takes a new connection on the same port, which finds
  // the port busy while the close runs and opens it once the close has ended.
  const Clock::time_point again = Clock::now();
  EXPECT_EQ(Send("<proto version=\"6.0\"><operation type=\"GETLIST\"/></proto>"), "LIST");
  EXPECT_EQ(Send(Request("ADD", "second", TestPeers::UnusedPort())), "SUCCESS");
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(1));
  EXPECT_TRUE(log_.WaitFor("second: could not open serial port: ttyS5"));
  const Clock::time_point busy = Clock::now();
  EXPECT_EQ(Send("<proto version=\"6.0\"><operation type=\"GETSTAT\"/></proto>"), "STAT");
  EXPECT_LT(Clock::now() - busy, std::chrono::seconds(1));
  slow_.Release();
  EXPECT_TRUE(PortOpens("second"));
}

}  // namespace
