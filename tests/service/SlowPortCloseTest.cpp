// The manager with real connections on a pty port whose close is slow, as a serial port's is
// while its flow control holds back unsent output (up to the driver's closing wait, 30 s): the
// control requests are answered at once, an open of the port waits for the close to end, and a
// stop ends that wait.
#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "connections/ConnectionElement.h"
#include "platform/KeyStore.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "service/Manager.h"
#include "support/CapturedLog.h"
#include "support/LoopbackPeers.h"
#include "support/PtyPair.h"
#include "support/SlowClose.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Request(const std::string& type, const std::string& name, uint16_t localPort,
                    bool opensForClients = false, bool raw = true) {
  auto b = Common::CCommandBuilder::Create(type);
  if (localPort == 0) {
    b->AddConnectionName(name);
    return b->GetText();
  }
  CConnectionSettings s;
  s.name = name;
  s.comPort = "ttyS5";
  s.localPort = localPort;
  s.portOpenCondition = opensForClients;
  s.isRaw = raw;
  GUIConnections::AddConnection(*b, EConnectionType::Server, s);
  return b->GetText();
}

// A client of the server on `port`, once it listens (within 5 s).
Platform::SocketPtr Connect(uint16_t port) {
  const auto address = Platform::ResolveAddress("127.0.0.1", port, 1, true);
  for (int i = 0; address && i < 500; ++i) {
    if (Platform::SocketPtr socket = Platform::ConnectTcp(*address).socket) return socket;
    ::usleep(10000);
  }
  return nullptr;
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

  // The reply's type, and whether it came within a second.
  std::string SendAtOnce(const std::string& text) {
    const Clock::time_point before = Clock::now();
    const std::string type = Send(text);
    return Clock::now() - before < std::chrono::seconds(1) ? type : type + " (late)";
  }

  std::string Stat(const std::string& name) {
    return manager_->ProcessCommand("<proto><operation type=\"GETSTAT\" applyto=\"" + name +
                                    "\"/></proto>");
  }

  // Whether the connection's port comes to show as open within 5 s.
  bool PortOpens(const std::string& name) {
    for (int i = 0; i < 500; ++i) {
      const std::string stat = Stat(name);
      if (stat.find("<port state=\"2\"") != std::string::npos &&
          stat.find("<name>ttyS5</name>") != std::string::npos) {
        return true;
      }
      ::usleep(10000);
    }
    return false;
  }

  PvxTest::CapturedLog log_;
  PvxTest::TempFolder temp_;
  PvxTest::PtyPair pty_;
  PvxTest::SlowClose slow_;  // made before the manager, ended after it
  std::unique_ptr<CManager> manager_;
};

TEST_F(SlowPortClose, ControlRequestsAreAnsweredWhileThePortCloses) {
  ASSERT_EQ(Send(Request("ADD", "first", TestPeers::UnusedPort())), "SUCCESS");
  ASSERT_TRUE(PortOpens("first"));

  EXPECT_EQ(SendAtOnce(Request("DELETE", "first", 0)), "SUCCESS");
  EXPECT_TRUE(slow_.Started());

  // The service goes on: it answers, and takes a new connection on the same port, whose open
  // waits for the close, holding nothing the control requests need, and opens once it has ended.
  EXPECT_EQ(SendAtOnce("<proto version=\"6.0\"><operation type=\"GETLIST\"/></proto>"), "LIST");
  EXPECT_EQ(SendAtOnce(Request("ADD", "second", TestPeers::UnusedPort())), "SUCCESS");
  ::usleep(500000);  // the close takes its time; an open that did not wait has failed by now
  EXPECT_EQ(SendAtOnce("<proto version=\"6.0\"><operation type=\"GETSTAT\"/></proto>"), "STAT");
  EXPECT_EQ(log_.Count("could not open serial port"), 0u);
  slow_.Release();
  EXPECT_TRUE(PortOpens("second"));
  EXPECT_EQ(log_.Count("could not open serial port"), 0u);
}

// A server that opens its port for its clients: a client that comes while the port's last close
// still runs is taken (a Telnet server does not turn it away), and what it sent meanwhile reaches
// the port once the close has ended; the control socket answers while the open waits, and a DELETE
// then ends the wait at once.
TEST_F(SlowPortClose, ClientThatComesWhileThePortClosesWaitsForIt) {
  int closes = 0;
  for (const bool raw : {true, false}) {
    SCOPED_TRACE(raw ? "raw" : "Telnet");
    const std::string name = raw ? "raw" : "telnet";
    const uint16_t port = TestPeers::UnusedPort();
    ASSERT_EQ(Send(Request("ADD", name, port, true, raw)), "SUCCESS");
    const auto first = Connect(port);
    ASSERT_TRUE(first);
    ASSERT_TRUE(PortOpens(name));
    ASSERT_TRUE(TestPeers::SendText(*first, "1"));
    EXPECT_EQ(pty_.Read(1), "1");
    const size_t lost = log_.Count(name + ": Connection with");
    first->Shutdown();
    ASSERT_TRUE(log_.WaitFor(name + ": Connection with", 10000, lost + 1));
    ASSERT_TRUE(slow_.Started(++closes));

    const auto second = Connect(port);
    ASSERT_TRUE(second);
    ASSERT_TRUE(TestPeers::SendText(*second, "2"));
    EXPECT_EQ(SendAtOnce("<proto version=\"6.0\"><operation type=\"GETSTAT\"/></proto>"), "STAT");
    ::usleep(300000);  // the close takes its time: a client turned away has been by now
    EXPECT_FALSE(Platform::PeerClosed(*second));
    EXPECT_EQ(Stat(name).find("<port state=\"2\""), std::string::npos);  // it still waits
    slow_.Release();
    ASSERT_TRUE(PortOpens(name));
    EXPECT_EQ(pty_.Read(1), "2");

    // Once more, and a DELETE while the open waits for the close.
    second->Shutdown();
    ASSERT_TRUE(slow_.Started(++closes));
    const auto third = Connect(port);
    ASSERT_TRUE(third);
    ASSERT_TRUE(TestPeers::SendText(*third, "3"));
    ::usleep(100000);  // it reaches the service, whose open waits
    EXPECT_EQ(SendAtOnce(Request("DELETE", name, 0)), "SUCCESS");
    TestPeers::ReadFor(*third, 1 << 16, 5000);  // to the service's close
    EXPECT_TRUE(Platform::PeerClosed(*third));
    slow_.Release();
  }
  EXPECT_EQ(log_.Count("cannot open/create port"), 0u);
}

}  // namespace
