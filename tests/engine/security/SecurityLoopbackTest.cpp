// The security plug-ins end to end: socket protocols on loopback, the project's test plug-ins, and
// a relay in between that records the bytes on the wire.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../SecurityPluginFixture.h"
#include "../SocketTestKit.h"
#include "engine/security/SecurityPlugin.h"
#include "engine/net/USocketProtocol.h"
#include "platform/Poll.h"
#include "platform/WakeEvent.h"

namespace {

using SocketTestKit::Record;
using Kind = CUSocket::Kind;

constexpr size_t kAuthMessage = 12;  // what the test authenticator sends each way

// Relays one connection at a time from its own port to 127.0.0.1:target and records both ways.
class Tap {
 public:
  explicit Tap(uint16_t target) : target_(target) {
    Platform::ListenSockets sockets = Platform::ListenAll(Kind::Tcp, 0, 4);
    listener_ = sockets.v4;
    if (listener_) {
      port_ = Platform::LocalAddress(*listener_).Port();
      thread_ = std::thread([this] { Run(); });
    }
  }
  ~Tap() {
    stop_.Signal();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return port_; }
  std::string Upstream() { return record_.Read([&] { return up_; }); }
  std::string Downstream() { return record_.Read([&] { return down_; }); }
  bool WaitDownstream(size_t n) { return record_.WaitFor([&] { return down_.size() >= n; }); }

 private:
  void Run() {
    for (;;) {
      std::array<Platform::PollItem, 2> items{Platform::PollItem{listener_->Fd(), true, false},
                                              Platform::PollItem{stop_.Fd(), true, false}};
      if (Platform::Poll(items, -1) < 0 || items[1].readable) return;
      const Platform::Accepted client = Platform::Accept(*listener_);
      if (!client.socket) continue;
      const auto to = Platform::ResolveAddress("127.0.0.1", target_, 1, true);
      const Platform::SocketPtr server = to ? Platform::ConnectTcp(*to).socket : nullptr;
      if (server && !Pump(*client.socket, *server)) return;
      client.socket->Shutdown();
      if (server) server->Shutdown();
    }
  }
  // Copies both ways until either end closes (true) or the tap is stopped (false).
  bool Pump(Platform::Socket& client, Platform::Socket& server) {
    for (;;) {
      std::array<Platform::PollItem, 3> items{Platform::PollItem{client.Fd(), true, false},
                                              Platform::PollItem{server.Fd(), true, false},
                                              Platform::PollItem{stop_.Fd(), true, false}};
      if (Platform::Poll(items, -1) < 0 || items[2].readable) return false;
      for (int i = 0; i < 2; ++i) {
        if (!items[i].readable) continue;
        Platform::Socket& from = i == 0 ? client : server;
        Platform::Socket& to = i == 0 ? server : client;
        uint8_t buffer[4096];
        const Platform::RecvOutcome in = Platform::Receive(from, buffer, sizeof(buffer));
        if (in.status == Platform::RecvStatus::NothingNow) continue;
        if (in.status != Platform::RecvStatus::Data) return true;
        record_.Change([&] {
          (i == 0 ? up_ : down_).append(reinterpret_cast<const char*>(buffer), in.bytes);
        });
        if (Platform::SendAll(to, buffer, in.bytes, 10000).sent != in.bytes) return true;
      }
    }
  }

  uint16_t target_;
  uint16_t port_ = 0;
  Platform::SocketPtr listener_;
  Platform::WakeEvent stop_;
  Record record_;
  std::string up_;    // guarded by record_: client to server
  std::string down_;  // guarded by record_: server to client
  std::thread thread_;
};

std::unique_ptr<CSecurityPlugin> Plugins(const std::string& text, int handshakeMs) {
  auto plugin = std::make_unique<CSecurityPlugin>();
  plugin->SetHandshakeTimeout(handshakeMs);
  EXPECT_TRUE(plugin->Load(text)) << text;
  return plugin;
}

// One end: the owner of a client socket, or of a listening socket and the sockets it accepts
// (each with its own plug-ins, as the server protocols make them).
class Peer : public CUSocketOwner {
 public:
  Peer(std::string text, int handshakeMs = CSecurityPlugin::kDefaultHandshakeTimeoutMs)
      : text_(std::move(text)), handshakeMs_(handshakeMs) {}
  ~Peer() override {
    for (auto& socket : accepted_) {
      socket->DetachOwner();
      socket->CloseSockets(false);
    }
  }

  std::string Received() { return record_.Read([&] { return received_; }); }
  std::vector<std::string> Reports() { return record_.Read([&] { return reports_; }); }
  bool WaitReceived(size_t n) { return record_.WaitFor([&] { return received_.size() >= n; }); }
  bool WaitReport(const std::string& text) {
    return record_.WaitFor([&] {
      for (const auto& report : reports_) {
        if (report == text) return true;
      }
      return false;
    });
  }
  bool WaitAccepted(size_t n) { return record_.WaitFor([&] { return accepted_.size() >= n; }); }
  boost::intrusive_ptr<CUSocketProtocol> AcceptedSocket(size_t i) {
    return record_.Read([&] { return accepted_.at(i); });
  }
  std::unique_ptr<CSecurityPlugin> MakePlugins() { return Plugins(text_, handshakeMs_); }

  bool OnSocketConnected(CUSocketProtocol&) override { return true; }
  void OnSocketDisconnected(CUSocketProtocol&) override {}
  void OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) override {
    std::vector<uint8_t> buffer(static_cast<size_t>(count));
    const int n = socket->Recv(buffer.data(), count);
    if (n > 0) {
      record_.Change([&] { received_.append(reinterpret_cast<const char*>(buffer.data()), n); });
    }
  }
  bool OnAccept(CUSocketProtocol&, Platform::SocketPtr socket,
                const Platform::SocketAddress&) override {
    boost::intrusive_ptr<CUSocketProtocol> client(new CUSocketProtocol(this));
    client->SetSecurity(MakePlugins());
    if (!client->Attach(std::move(socket), Kind::Tcp) || !client->StartReader(true)) {
      client->DetachOwner();
      client->CloseSockets(false);
      return false;
    }
    record_.Change([&] { accepted_.push_back(client); });
    return true;
  }
  void OnSocketClosed(CUSocketProtocol& socket) override { socket.CloseSockets(true); }
  void Report(const std::string& text) override {
    record_.Change([&] { reports_.push_back(text); });
  }
  std::string ConnectionName() const override { return "secure link"; }

 private:
  std::string text_;
  int handshakeMs_;
  Record record_;
  std::string received_;                                        // guarded by record_
  std::vector<std::string> reports_;                            // guarded by record_
  std::vector<boost::intrusive_ptr<CUSocketProtocol>> accepted_;  // guarded by record_
};

// A socket protocol that detaches and closes itself when the test ends.
struct Endpoint {
  boost::intrusive_ptr<CUSocketProtocol> socket;
  explicit Endpoint(Peer& owner) : socket(new CUSocketProtocol(&owner)) {}
  ~Endpoint() {
    socket->DetachOwner();
    socket->CloseSockets(false);
  }
};

bool SendText(CUSocketProtocol& socket, const std::string& text) {
  return socket.Send(reinterpret_cast<const uint8_t*>(text.data()),
                     static_cast<int>(text.size())) == static_cast<int>(text.size());
}

class SecurityLoopbackTest : public ::testing::Test {
 protected:
  // Starts the server end listening with the plug-ins of serverText.
  void Serve(const std::string& serverText, int handshakeMs) {
    server_ = std::make_unique<Peer>(serverText, handshakeMs);
    listener_ = std::make_unique<Endpoint>(*server_);
    port_ = SocketTestKit::ListenOnFreePort(*listener_->socket, Kind::Tcp);
    ASSERT_NE(port_, 0);
  }

  PluginFolder folder_;
  std::unique_ptr<Peer> server_;
  std::unique_ptr<Endpoint> listener_;
  uint16_t port_ = 0;
};

TEST_F(SecurityLoopbackTest, EncodedOnTheWireAndDeliveredPlainBothWays) {
  const std::string text = "veil.dll:vouch.dll^same secret";
  Serve(text, CSecurityPlugin::kDefaultHandshakeTimeoutMs);
  Tap tap(port_);
  ASSERT_NE(tap.Port(), 0);
  Peer clientPeer(text);
  Endpoint client(clientPeer);
  client.socket->SetSecurity(clientPeer.MakePlugins());
  ASSERT_TRUE(client.socket->Connect(tap.Port(), "127.0.0.1", Kind::Tcp));
  ASSERT_TRUE(client.socket->StartReader(true));

  const std::string up("plain serial bytes \x00\x01\xff end", 26);
  ASSERT_TRUE(SendText(*client.socket, up));
  ASSERT_TRUE(server_->WaitReceived(up.size()));
  EXPECT_EQ(server_->Received(), up);

  ASSERT_TRUE(server_->WaitAccepted(1));
  const std::string down = "answer from the device";
  ASSERT_TRUE(SendText(*server_->AcceptedSocket(0), down));
  ASSERT_TRUE(clientPeer.WaitReceived(down.size()));
  EXPECT_EQ(clientPeer.Received(), down);
  ASSERT_TRUE(tap.WaitDownstream(kAuthMessage + down.size()));

  // After each end's authentication message, the wire carries encoded bytes of the same length.
  const std::string wireUp = tap.Upstream();
  const std::string wireDown = tap.Downstream();
  ASSERT_EQ(wireUp.size(), kAuthMessage + up.size());
  ASSERT_EQ(wireDown.size(), kAuthMessage + down.size());
  EXPECT_NE(wireUp.substr(kAuthMessage), up);
  EXPECT_NE(wireDown.substr(kAuthMessage), down);
  EXPECT_EQ(wireUp.find("serial"), std::string::npos);
  EXPECT_EQ(wireDown.find("device"), std::string::npos);
  EXPECT_EQ(wireUp.find("same secret"), std::string::npos);
  EXPECT_TRUE(server_->Reports().empty());
  EXPECT_TRUE(clientPeer.Reports().empty());
}

TEST_F(SecurityLoopbackTest, AFailedHandshakeRefusesTheConnectionWithItsReport) {
  struct Case {
    std::string client;
    std::string server;
    const char* clientReport;
  };
  const Case cases[] = {
      {"veil.dll:vouch.dll^right", "veil.dll:vouch.dll^wrong", CUSocketProtocol::kAuthFailed},
      {":vouch_refuse.dll^pw", ":vouch.dll^pw", CUSocketProtocol::kAuthFailed},
      {"veil_failbegin.dll:", "veil.dll:", CUSocketProtocol::kCipherFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    Serve(c.server, CSecurityPlugin::kDefaultHandshakeTimeoutMs);
    Peer clientPeer(c.client);
    Endpoint client(clientPeer);
    client.socket->SetSecurity(clientPeer.MakePlugins());
    EXPECT_FALSE(client.socket->Connect(port_, "127.0.0.1", Kind::Tcp));
    EXPECT_TRUE(clientPeer.WaitReport(c.clientReport));
    // No connection is left to carry data: the block is dropped or cached, never sent.
    EXPECT_LE(client.socket->Send(reinterpret_cast<const uint8_t*>("x"), 1), 0);
    EXPECT_EQ(client.socket->BytesSent(), 0u);
    if (c.clientReport == CUSocketProtocol::kAuthFailed) {
      EXPECT_TRUE(server_->WaitReport(CUSocketProtocol::kAuthFailed));
      EXPECT_TRUE(server_->Received().empty());
    }
    listener_.reset();
    server_.reset();
  }
}

TEST_F(SecurityLoopbackTest, ASilentPeerIsDroppedAfterTheHandshakeBoundAndOthersGetIn) {
  const std::string text = ":vouch.dll^pw";
  Serve(text, 100);  // a short bound, injected; the default is 10 s
  const Platform::SocketPtr silent = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_NE(silent, nullptr);

  // The next peer waits behind the silent one on the accept thread, then gets in.
  Peer clientPeer(text);
  Endpoint client(clientPeer);
  client.socket->SetSecurity(clientPeer.MakePlugins());
  ASSERT_TRUE(client.socket->Connect(port_, "127.0.0.1", Kind::Tcp));
  EXPECT_TRUE(server_->WaitReport(CUSocketProtocol::kAuthFailed));
  ASSERT_TRUE(SendText(*client.socket, "after the silent one"));
  EXPECT_TRUE(server_->WaitReceived(20));

  // The silent peer got the server's message, then its connection was ended.
  const std::string got = SocketTestKit::ReadUntil(*silent, 0, true);
  EXPECT_EQ(got.size(), kAuthMessage);
}

TEST_F(SecurityLoopbackTest, AFailingEncoderDropsTheBlockWithItsReport) {
  Serve("veil.dll:", CSecurityPlugin::kDefaultHandshakeTimeoutMs);
  Peer clientPeer("veil_failsend.dll:");
  Endpoint client(clientPeer);
  client.socket->SetSecurity(clientPeer.MakePlugins());
  ASSERT_TRUE(client.socket->Connect(port_, "127.0.0.1", Kind::Tcp));
  EXPECT_EQ(client.socket->Send(reinterpret_cast<const uint8_t*>("data"), 4), 0);
  EXPECT_TRUE(clientPeer.WaitReport(CUSocketProtocol::kSecurityFailure));
  EXPECT_EQ(client.socket->BytesSent(), 0u);
}

}  // namespace
