// UDP connections on a pty standing in for a real port, with datagram peers on 127.0.0.1 and ::1:
// the bound end point, listed and unlisted senders, the access modes, broadcast and status.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "../ConnectionTestKit.h"
#include "../SocketTestKit.h"
#include "Common/SystemErrorText.h"
#include "engine/protocol/BaseProtocol.h"
#include "engine/connection/ConnectionFactory.h"
#include "engine/protocol/RawUdp.h"
#include "engine/connection/UdpConnection.h"
#include "support/PtyPair.h"
#include "support/TempFolder.h"

namespace {

using ConnectionTestKit::Eventually;

// A datagram peer bound to a loopback address (or the wildcard, for broadcasts).
class Peer {
 public:
  explicit Peer(const std::string& address, uint16_t port = 0) : address_(address) {
    const auto local = Platform::ResolveAddress(address, port, 2, true);
    if (local) socket_ = Platform::BindUdp(*local).socket;
  }
  bool Ok() const { return socket_ != nullptr; }
  uint16_t Port() const { return Platform::LocalAddress(*socket_).Port(); }
  bool SendTo(const std::string& host, uint16_t port, const std::string& text) const {
    const auto to = Platform::ResolveAddress(host, port, 2, true);
    return to && Platform::SendDatagramOn(*socket_, *to, reinterpret_cast<const uint8_t*>(text.data()),
                                          text.size()) == static_cast<int64_t>(text.size());
  }
  // The next datagram within the bound; empty when none came.
  std::string Receive() const {
    Platform::PollItem item{socket_->Fd(), true, false};
    if (Platform::Poll(std::span(&item, 1), 10000) <= 0) return "";
    uint8_t buffer[2048];
    Platform::SocketAddress from;
    const auto out = Platform::ReceiveFrom(*socket_, buffer, sizeof(buffer), from);
    return std::string(reinterpret_cast<const char*>(buffer), out.bytes);
  }

 private:
  std::string address_;
  Platform::SocketPtr socket_;
};

uint16_t FreeUdpPort() {
  const Peer probe("127.0.0.1");
  return probe.Ok() ? probe.Port() : 0;
}

class RawUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.UseForLocations();
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(pty_.Link(temp_ / "dev", "ttyS72"));
    localPort_ = FreeUdpPort();
    ASSERT_NE(localPort_, 0);
  }
  void TearDown() override {
    if (udp_) udp_->Stop(false);
  }

  CConnectionSettings Settings(std::vector<CHostEntry> hosts) const {
    CConnectionSettings s;
    s.name = "udp";
    s.comPort = "ttyS72";
    s.hosts = std::move(hosts);
    s.hasLocalPort = true;
    s.localPort = localPort_;
    return s;
  }
  void Start(const CConnectionSettings& settings) {
    udp_ = DefaultConnectionFactory()(settings, EConnectionType::Udp);
    ASSERT_TRUE(udp_);
    ASSERT_TRUE(udp_->Start());
    ASSERT_TRUE(log_.WaitFor("udp: \"udp\" UDP connection was created", ++starts_));
    ASSERT_TRUE(log_.WaitFor("udp: Port ttyS72 successfully opened with settings 9600,N,8,1", starts_));
  }
  pugi::xml_document Status() const {
    pugi::xml_document doc;
    udp_->WriteStatus(doc.append_child("connection"));
    return doc;
  }
  long long PortSent() const {
    return Status().child("connection").child("status").child("stat").attribute("sent").as_llong();
  }
  void DeviceWrites(const std::string& bytes) {
    const long long before = PortSent();
    ASSERT_TRUE(pty_.Write(bytes));
    ASSERT_TRUE(Eventually([&] { return PortSent() == before + static_cast<long long>(bytes.size()); }));
  }

  PvxTest::TempFolder temp_;
  PvxTest::PtyPair pty_;
  ConnectionTestKit::LogLines log_;
  uint16_t localPort_ = 0;
  std::shared_ptr<CBaseConnection> udp_;
  size_t starts_ = 0;  // connections started so far (each opens the port once)
};

TEST_F(RawUdpTest, ListedPeerExchangesDatagramsOnEitherFamily) {
  for (const std::string loopback : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(loopback);
    if (loopback == "::1" && !SocketTestKit::HasIpv6Loopback()) continue;
    Peer peer(loopback);
    ASSERT_TRUE(peer.Ok());
    Start(Settings({{loopback, peer.Port()}}));
    ASSERT_TRUE(pty_.Write("to the peer"));
    EXPECT_EQ(peer.Receive(), "to the peer");
    // An empty datagram is no close: the next one still arrives.
    ASSERT_TRUE(peer.SendTo(loopback, localPort_, ""));
    ASSERT_TRUE(peer.SendTo(loopback, localPort_, "to the port"));
    EXPECT_EQ(pty_.Read(11), "to the port");

    ASSERT_TRUE(Eventually([&] {  // the counters follow a moment after the bytes
      const pugi::xml_document now = Status();
      const pugi::xml_node host = now.child("connection").child("status").child("remotehost");
      return host.attribute("recv").as_llong() == 11 && host.attribute("sent").as_llong() == 11;
    }));
    const pugi::xml_document doc = Status();
    const pugi::xml_node status = doc.child("connection").child("status");
    EXPECT_STREQ(status.child("serverstate").attribute("state").value(), "2");
    EXPECT_STREQ(status.child("remotehost").attribute("host").value(), loopback.c_str());
    EXPECT_EQ(status.child("remotehost").attribute("port").as_int(), peer.Port());
    EXPECT_EQ(status.child("remotehost").attribute("sent").as_llong(), 11);
    udp_->Stop(false);
    udp_.reset();
    localPort_ = FreeUdpPort();
  }
}

// Datagrams carry no cipher: plug-ins the settings name are never loaded, so one that cannot be
// loaded neither refuses the connection nor is reported; an update naming another is taken too.
TEST_F(RawUdpTest, SecurityPlugInsOfTheSettingsAreNeverLoaded) {
  Peer peer("127.0.0.1");
  ASSERT_TRUE(peer.Ok());
  CConnectionSettings settings = Settings({{"127.0.0.1", peer.Port()}});
  settings.encrypt = true;
  settings.cryptDll = "absent.dll";
  Start(settings);
  ASSERT_TRUE(pty_.Write("plain"));
  EXPECT_EQ(peer.Receive(), "plain");
  CConnectionSettings changed = settings;
  changed.cryptDll = "other-absent.dll";
  changed.writeAccess = 1;
  EXPECT_TRUE(udp_->ApplySettings(changed));
  EXPECT_EQ(udp_->GetSettings().cryptDll, "other-absent.dll");
  EXPECT_EQ(log_.Dump().find("security plug-ins"), std::string::npos) << log_.Dump();
}

TEST_F(RawUdpTest, ReadModeThreeLocksOntoTheFirstSender) {
  CConnectionSettings settings = Settings({});
  settings.readAccess = 3;
  Start(settings);
  Peer first("127.0.0.1");
  Peer second("127.0.0.1");
  ASSERT_TRUE(first.SendTo("127.0.0.1", localPort_, "a1"));
  EXPECT_EQ(pty_.Read(2), "a1");
  ASSERT_TRUE(second.SendTo("127.0.0.1", localPort_, "b1"));  // dropped
  ASSERT_TRUE(first.SendTo("127.0.0.1", localPort_, "a2"));
  EXPECT_EQ(pty_.Read(2), "a2");
}

TEST_F(RawUdpTest, UnlistedSenderReachesThePortAndWriteModeThreeAnswersIt) {
  Peer listed("127.0.0.1");
  Peer stranger("127.0.0.1");
  CConnectionSettings settings = Settings({{"127.0.0.1", listed.Port()}});
  settings.readAccess = 4;
  settings.writeAccess = 3;
  Start(settings);
  ASSERT_TRUE(stranger.SendTo("127.0.0.1", localPort_, "hello"));
  EXPECT_EQ(pty_.Read(5), "hello");
  DeviceWrites("answer");
  EXPECT_EQ(stranger.Receive(), "answer");
  EXPECT_EQ(Status().child("connection").child("status").child("remotehost").attribute("sent").as_llong(), 0);
}

TEST_F(RawUdpTest, AHostThatDoesNotResolveIsLeftOut) {
  Peer peer("127.0.0.1");
  Start(Settings({{"no-such-host.invalid", 9}, {"127.0.0.1", peer.Port()}}));
  const pugi::xml_document doc = Status();
  const auto hosts = doc.child("connection").child("status").children("remotehost");
  ASSERT_EQ(std::distance(hosts.begin(), hosts.end()), 1);
  EXPECT_STREQ(hosts.begin()->attribute("host").value(), "127.0.0.1");
  ASSERT_TRUE(pty_.Write("only one"));
  EXPECT_EQ(peer.Receive(), "only one");
}

TEST_F(RawUdpTest, TheLocalPortTakesPrecedenceOverTheFirstHostsPort) {
  struct Case {
    bool hasLocalPort;
    uint16_t expected;
  };
  for (const Case c : {Case{true, 7001}, Case{false, 7002}}) {
    CConnectionSettings settings = Settings({{"127.0.0.1", 7002}});
    settings.hasLocalPort = c.hasLocalPort;
    settings.localPort = 7001;
    settings.portOpenCondition = true;  // nothing is started: the choice alone is under test
    const auto made = DefaultConnectionFactory()(settings, EConnectionType::Udp);
    const auto* protocol = dynamic_cast<CRawUdp*>(made->GetProtocol().get());
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->LocalPort(), c.expected) << c.hasLocalPort;
  }
}

TEST_F(RawUdpTest, BroadcastReachesAPeerOnTheLoopbackNetwork) {
  const uint16_t port = FreeUdpPort();
  Peer listener("0.0.0.0", port);
  ASSERT_TRUE(listener.Ok());
  Start(Settings({{"127.255.255.255", port}}));
  ASSERT_TRUE(pty_.Write("to everyone"));
  EXPECT_EQ(listener.Receive(), "to everyone");
}

TEST_F(RawUdpTest, ABusyPortIsReportedAndTheConnectionDoesNotStart) {
  // A dual-stack wildcard socket takes the port on both families; one on IPv4 loopback takes it
  // on IPv4 alone, where a connection bound on IPv6 alone would lose every IPv4 datagram.
  const char* const takers[] = {SocketTestKit::HasIpv6Loopback() ? "::" : "0.0.0.0", "127.0.0.1"};
  size_t round = 0;
  for (const char* taker : takers) {
    ++round;  // the log keeps the lines of the rounds before
    SCOPED_TRACE(taker);
    const Peer busy(taker, localPort_);
    ASSERT_TRUE(busy.Ok());
    udp_ = DefaultConnectionFactory()(Settings({}), EConnectionType::Udp);
    EXPECT_FALSE(udp_->Start());
    EXPECT_TRUE(log_.WaitFor("udp: Error: cannot start TCP port binding - " + std::to_string(localPort_), round));
    // The caller that logs the failed start has the reason too.
    EXPECT_NE(udp_->GetLastErrorText().find(GetSystemErrorText(EADDRINUSE)), std::string::npos)
        << udp_->GetLastErrorText();
    udp_->Stop(false);
    udp_.reset();
  }
}

}  // namespace
