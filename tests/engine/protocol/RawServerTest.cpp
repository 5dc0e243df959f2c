// The raw server protocol on its own (no port), with loopback clients: where the port's blocks go
// while the last client leaves.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../ConnectionTestKit.h"
#include "../SocketTestKit.h"
#include "engine/port/ComPortReal.h"
#include "engine/protocol/ProtocolOwner.h"
#include "engine/protocol/RawServer.h"
#include "support/FakeSerialDevice.h"
#include "support/LoopbackPeers.h"

namespace {

using ConnectionTestKit::Eventually;

// The connection a protocol reports to: lines kept for the test, no port unless the test gives one.
class LineOwner : public CProtocolOwner {
 public:
  void Report(const std::string& text) const override { lines_.Add(text); }
  std::string GetName() const override { return "srv"; }
  Common::Ptr<CComPortReal> GetComPort() const override {
    std::lock_guard<std::mutex> guard(portMutex_);
    return port_;
  }
  void SetLastErrorText(const std::string&) override {}
  void UsePort(Common::Ptr<CComPortReal> port) {
    std::lock_guard<std::mutex> guard(portMutex_);
    port_ = std::move(port);
  }

  bool WaitFor(const std::string& text, size_t count = 1) { return lines_.WaitFor(text, count); }

 private:
  struct Lines {
    void Add(const std::string& text) {
      std::lock_guard<std::mutex> guard(mutex);
      all.push_back(text);
      cv.notify_all();
    }
    bool WaitFor(const std::string& text, size_t count) {
      std::unique_lock<std::mutex> lock(mutex);
      return cv.wait_for(lock, ConnectionTestKit::kWait,
                         [&] { return static_cast<size_t>(std::count(all.begin(), all.end(), text)) >= count; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> all;
  };
  mutable Lines lines_;
  mutable std::mutex portMutex_;
  Common::Ptr<CComPortReal> port_;  // guarded by portMutex_
};

// A raw server that runs a step of the test's at the moment a client's socket has closed and the
// client is still listed: the interleaving of a port block with a leaving client.
class CLeavingServer : public CRawServer {
 public:
  explicit CLeavingServer(CProtocolOwner* owner) : CRawServer(owner) {}
  void OnSocketDisconnected(CUSocketProtocol& socket) override {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      step = std::exchange(whileLeaving_, nullptr);
    }
    if (step) step();
    CRawServer::OnSocketDisconnected(socket);
  }
  void OnFullAtAccept() override {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      step = std::exchange(whenFull_, nullptr);
    }
    if (step) step();
  }
  // Runs once, when the next client has closed and is still listed.
  void WhileLeaving(std::function<void()> step) {
    std::lock_guard<std::mutex> guard(mutex_);
    whileLeaving_ = std::move(step);
  }
  // Runs once, when a connection finds the server full with no client known to be leaving.
  void WhenFull(std::function<void()> step) {
    std::lock_guard<std::mutex> guard(mutex_);
    whenFull_ = std::move(step);
  }
  // Runs once, when the last client has left, before the lines go to their state without clients.
  void WhenLastLeft(std::function<void()> step) {
    std::lock_guard<std::mutex> guard(mutex_);
    whenLastLeft_ = std::move(step);
  }
  void OnClientsLeft() override {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      step = std::exchange(whenLastLeft_, nullptr);
    }
    if (step) step();
  }
  void FromPort(const std::string& bytes) {
    Push(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

 private:
  std::mutex mutex_;
  std::function<void()> whileLeaving_;  // guarded by mutex_
  std::function<void()> whenFull_;      // guarded by mutex_
  std::function<void()> whenLastLeft_;  // guarded by mutex_
};

class RawServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = TestPeers::UnusedPort();
    server_ = new CLeavingServer(&owner_);
    server_->ApplySettings(Settings());
    ASSERT_TRUE(server_->StartNetwork());
  }
  CConnectionSettings Settings() const {
    CConnectionSettings settings;
    settings.name = "srv";
    settings.localPort = port_;
    settings.portBuffer = true;
    settings.portBufferMax = 4096;
    return settings;
  }
  void TearDown() override {
    server_->Stop();
    server_->DetachConnection();
  }

  Platform::SocketPtr Client(size_t nth) {
    Platform::SocketPtr socket = SocketTestKit::Connect("127.0.0.1", port_);
    EXPECT_TRUE(socket);
    EXPECT_TRUE(owner_.WaitFor("Established connection with 127.0.0.1:" + std::to_string(port_), nth));
    return socket;
  }

  LineOwner owner_;
  uint16_t port_ = 0;
  Common::Ptr<CLeavingServer> server_;
};

// The only client leaves gracefully (its end closed, reading to the end) while the port sends a
// block: the block reached neither the closed socket nor the listening socket's cache. It goes to
// the next client, ahead of what came after it.
TEST_F(RawServerTest, ABlockSentWhileTheLastClientLeavesGoesToTheNextClient) {
  Platform::SocketPtr first = Client(1);
  server_->FromPort("before ");
  EXPECT_EQ(SocketTestKit::ReadUntil(*first, 7), "before ");

  server_->WhileLeaving([this] { server_->FromPort("between "); });
  ASSERT_EQ(::shutdown(first->Fd(), SHUT_WR), 0);
  EXPECT_EQ(SocketTestKit::ReadUntil(*first, 0, true), "");  // the old session ends at its EOF
  ASSERT_TRUE(owner_.WaitFor("Connection with 127.0.0.1:" +
                             std::to_string(Platform::LocalAddress(*first).Port()) + " lost"));
  server_->FromPort("after");

  const Platform::SocketPtr second = Client(2);
  EXPECT_EQ(SocketTestKit::ReadUntil(*second, 13), "between after");
}

// A peer that closes and connects again at once: its close and its new connection are separate
// flows, and the close may come second (a loaded host or network delivers them in either order).
// A full server takes the new connection once the client leaves, instead of turning it away.
TEST_F(RawServerTest, AFullServerTakesAConnectionThatCameBeforeTheListedPeersClose) {
  CConnectionSettings settings = Settings();
  settings.maxConnections = 1;
  server_->ApplySettings(settings);
  Platform::SocketPtr first = Client(1);
  const int fd = first->Fd();
  server_->WhenFull([fd] { ::shutdown(fd, SHUT_RDWR); });  // its close comes now
  const Platform::SocketPtr second = Client(2);
  server_->FromPort("to the second");
  EXPECT_EQ(SocketTestKit::ReadUntil(*second, 13), "to the second");
}

// A client comes as the last one leaves, and the leaver's setting of the lines for no client comes
// after the newcomer's setting for a client: the lines end as the list stands, set for a client
// (a DTR that fell meanwhile would hang up a modem the new client talks to).
TEST_F(RawServerTest, TheLinesEndSetForAClientThatCameAsTheLastOneLeft) {
  const auto line = std::make_shared<PvxTest::FakeSerialLine>();
  const Common::Ptr<CComPortReal> port(new CComPortReal);
  port->SetDeviceOpener([line](const std::string&) {
    Platform::SerialOpen open;
    open.device = std::make_unique<PvxTest::FakeSerialDevice>(line);
    return open;
  });
  ASSERT_TRUE(port->OpenByName("COM3"));
  owner_.UsePort(port);
  const auto last = [&line](char which) {
    const std::vector<std::string> log = line->LineLog();
    const auto found = std::find_if(log.rbegin(), log.rend(),
                                    [&](const std::string& e) { return e[0] == which; });
    return found == log.rend() ? std::string() : *found;
  };
  const Platform::SocketPtr first = Client(1);
  ASSERT_TRUE(Eventually([&] { return last('D') == "D1" && last('R') == "R1"; }));

  std::promise<void> left;
  std::promise<void> joined;
  server_->WhenLastLeft([&] {
    left.set_value();
    joined.get_future().wait_for(ConnectionTestKit::kWait);
  });
  ASSERT_EQ(::shutdown(first->Fd(), SHUT_RDWR), 0);
  ASSERT_EQ(left.get_future().wait_for(ConnectionTestKit::kWait), std::future_status::ready);
  const size_t before = line->LineLog().size();
  const Platform::SocketPtr second = Client(2);
  ASSERT_TRUE(Eventually([&] { return line->LineLog().size() >= before + 2; }));  // its lines
  joined.set_value();
  ASSERT_TRUE(Eventually([&] { return line->LineLog().size() >= before + 4; }));  // the leaver's
  EXPECT_TRUE(Eventually([&] { return last('D') == "D1" && last('R') == "R1"; }))
      << ::testing::PrintToString(line->LineLog());
  owner_.UsePort(nullptr);
  port->Close();
}

}  // namespace
