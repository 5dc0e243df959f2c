// Raw client connections on a pty standing in for a real port, with loopback listeners as the
// remote hosts: write and read access modes, the per-host caches, reconnecting, proxy changes,
// status and the factory.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Common/RunTimeException.h"
#include "../ConnectionTestKit.h"
#include "../SocketTestKit.h"
#include "engine/protocol/BaseProtocol.h"
#include "engine/connection/ClientConnection.h"
#include "engine/connection/ConnectionFactory.h"
#include "engine/protocol/RawClient.h"
#include "engine/telnet/TelnetClient.h"
#include "platform/ThreadStart.h"
#include "support/PortApplication.h"
#include "support/PtyPair.h"
#include "support/TempFolder.h"

namespace {

using ConnectionTestKit::Eventually;
using ConnectionTestKit::HostListener;

class RawClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.UseForLocations();
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(pty_.Link(temp_ / "dev", "ttyS70"));
  }
  void TearDown() override {
    if (client_) client_->Stop(false);
  }

  CConnectionSettings Settings(const std::vector<HostListener*>& hosts) const {
    CConnectionSettings s;
    s.name = "cli";
    s.comPort = "ttyS70";
    s.reconnectTimeout = 20;  // retries come quickly in tests
    for (HostListener* host : hosts) s.hosts.push_back({"127.0.0.1", host->Port()});
    return s;
  }

  // `settings` with every host reached through the HTTP proxy on loopback port `proxyPort`.
  static CConnectionSettings ThroughHttpProxy(CConnectionSettings settings, uint16_t proxyPort) {
    settings.useProxy = true;
    settings.proxyType = EProxyType::Http;
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = proxyPort;
    return settings;
  }

  // Starts the client with the protocol `make` builds in place of the default one (a raw client
  // that holds its new connections at a gate, say).
  void StartWith(const CConnectionSettings& settings,
                 std::function<Common::Ptr<CBaseProtocol>(CBaseConnection&)> make) {
    client_ = std::make_shared<CClientConnection>(
        settings, [make](CBaseConnection& c, const CConnectionSettings&) { return make(c); });
    ASSERT_TRUE(client_->Start());
    ASSERT_TRUE(log_.WaitFor("cli: Port ttyS70 successfully opened with settings 9600,N,8,1"));
  }

  void Start(const CConnectionSettings& settings) {
    client_ = std::dynamic_pointer_cast<CClientConnection>(
        DefaultConnectionFactory()(settings, EConnectionType::Client));
    ASSERT_TRUE(client_);
    ASSERT_TRUE(client_->Start());
    ASSERT_TRUE(log_.WaitFor("cli: \"cli\" client connection was created", ++starts_));
    ASSERT_TRUE(log_.WaitFor("cli: Port ttyS70 successfully opened with settings 9600,N,8,1", starts_))
        << log_.Dump();
  }

  std::string Established(const HostListener& host) const {
    return "cli: Established connection with 127.0.0.1:" + std::to_string(host.Port());
  }

  pugi::xml_document Status() const {
    pugi::xml_document doc;
    client_->WriteStatus(doc.append_child("connection"));
    return doc;
  }
  pugi::xml_node Host(const pugi::xml_document& doc, size_t index) const {
    pugi::xml_node host = doc.child("connection").child("status").child("remotehost");
    for (size_t i = 0; i < index && host; ++i) host = host.next_sibling("remotehost");
    return host;
  }
  long long PortSent() const {
    return Status().child("connection").child("status").child("stat").attribute("sent").as_llong();
  }
  long long PortReceived() const {
    return Status().child("connection").child("status").child("stat").attribute("recv").as_llong();
  }
  // What the client's live connection to the host brings, within the bound. Connections the
  // listener took that the client gave up at once (an attempt cut short by a change of settings)
  // end without bytes and are passed over.
  static std::string ReadFromLive(HostListener& host, size_t count) {
    for (Platform::SocketPtr peer = host.Accept(); peer; peer = host.Accept()) {
      std::string got = SocketTestKit::ReadUntil(*peer, count);
      if (!got.empty()) return got;
    }
    return {};
  }
  // Writes bytes as the device and waits until the connection has taken them from the port.
  void DeviceWrites(const std::string& bytes) {
    const long long before = PortSent();
    ASSERT_TRUE(pty_.Write(bytes));
    ASSERT_TRUE(Eventually([&] { return PortSent() == before + static_cast<long long>(bytes.size()); }));
  }

  PvxTest::TempFolder temp_;
  PvxTest::PtyPair pty_;
  ConnectionTestKit::LogLines log_;
  std::shared_ptr<CClientConnection> client_;
  size_t starts_ = 0;  // connections started so far (each opens the port once)
};

TEST_F(RawClientTest, BytesTravelBothWaysAndTheStatusShowsEachHost) {
  HostListener up;
  HostListener down;
  ASSERT_TRUE(up.Listen());
  Start(Settings({&up, &down}));
  Platform::SocketPtr peer = up.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(log_.WaitFor(Established(up)));

  ASSERT_TRUE(SocketTestKit::SendText(*peer, "to the port"));
  EXPECT_EQ(pty_.Read(11), "to the port");
  ASSERT_TRUE(pty_.Write("to the host"));
  EXPECT_EQ(SocketTestKit::ReadUntil(*peer, 11), "to the host");

  // The counters follow a moment after the bytes.
  ASSERT_TRUE(Eventually([&] {
    return PortReceived() == 11 && Host(Status(), 0).attribute("sent").as_llong() == 11;
  }));
  const pugi::xml_document doc = Status();
  EXPECT_STREQ(Host(doc, 0).attribute("host").value(), "127.0.0.1");
  EXPECT_EQ(Host(doc, 0).attribute("port").as_int(), up.Port());
  EXPECT_STREQ(Host(doc, 0).attribute("state").value(), "1");
  EXPECT_EQ(Host(doc, 0).attribute("sent").as_llong(), 11);
  EXPECT_EQ(Host(doc, 0).attribute("recv").as_llong(), 11);
  EXPECT_EQ(Host(doc, 1).attribute("port").as_int(), down.Port());
  EXPECT_STREQ(Host(doc, 1).attribute("state").value(), "0");

  up.Close();
  peer.reset();  // the host goes away, and stays away
  ASSERT_TRUE(log_.WaitFor("cli: Connection with 127.0.0.1:" + std::to_string(up.Port()) + " lost"));
  EXPECT_TRUE(Eventually([&] { return std::string(Host(Status(), 0).attribute("state").value()) == "0"; }));
}

// A connect thread that cannot be made (the thread limit) is reported with one line; the
// connection runs on, and a settings change that starts a new series connects.
TEST_F(RawClientTest, AConnectThreadThatCannotBeMadeIsReportedAndTheNextSeriesConnects) {
  HostListener up;
  ASSERT_TRUE(up.Listen());
  CConnectionSettings settings = Settings({&up});
  settings.reconnect = false;
  Platform::FailNextThreadStart("connect");
  Start(settings);
  const std::string line = "cli: Error: no connection to 127.0.0.1:" + std::to_string(up.Port()) +
                           " was tried: its connect thread could not be made";
  ASSERT_TRUE(log_.WaitFor(line)) << log_.Dump();

  settings.reconnect = true;  // switched on: the hosts that are down are connected
  ASSERT_TRUE(client_->ApplySettings(settings));
  Platform::SocketPtr peer = up.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(log_.WaitFor(Established(up)));
  ASSERT_TRUE(SocketTestKit::SendText(*peer, "to the port"));
  EXPECT_EQ(pty_.Read(11), "to the port");
  EXPECT_EQ(log_.CountOf(line), 1u);
}

// A connection whose reader thread cannot be made (the thread limit) would leave the host
// half-connected: its bytes read by nobody, its close never seen. It is turned away as a lost host
// and connected again, and the next connection carries bytes both ways.
TEST_F(RawClientTest, AHostWhoseReaderCannotBeMadeIsTurnedAwayAndConnectedAgain) {
  HostListener up;
  ASSERT_TRUE(up.Listen());
  Platform::FailNextThreadStart("reader");
  Start(Settings({&up}));
  const Platform::SocketPtr refused = up.Accept();
  ASSERT_TRUE(refused);
  ASSERT_TRUE(log_.WaitFor("cli: Error on recv")) << log_.Dump();
  ASSERT_TRUE(log_.WaitFor("cli: Connection with 127.0.0.1:" + std::to_string(up.Port()) + " lost"));
  EXPECT_TRUE(Eventually([&] { return Platform::PeerClosed(*refused); }));

  Platform::SocketPtr peer = up.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(log_.WaitFor(Established(up), 2));
  ASSERT_TRUE(SocketTestKit::SendText(*peer, "to the port"));
  EXPECT_EQ(pty_.Read(11), "to the port");
  ASSERT_TRUE(pty_.Write("to the host"));
  EXPECT_EQ(SocketTestKit::ReadUntil(*peer, 11), "to the host");
  EXPECT_STREQ(Host(Status(), 0).attribute("state").value(), "1");
  EXPECT_EQ(log_.CountOf("cli: Error on recv"), 1u);
}

TEST_F(RawClientTest, BlocksForAHostThatIsDownArriveOnceWhenItComesUp) {
  // Mode 1 sends to the first host only; mode 4 to both, and the one that was down gets what it
  // missed from its cache.
  for (const int mode : {1, 4}) {
    SCOPED_TRACE(mode);
    HostListener first;
    HostListener second;
    ASSERT_TRUE(second.Listen());
    CConnectionSettings settings = Settings({&first, &second});
    settings.writeAccess = mode;
    settings.portBuffer = true;
    settings.portBufferMax = 1000;
    Start(settings);
    Platform::SocketPtr secondPeer = second.Accept();
    ASSERT_TRUE(secondPeer);
    ASSERT_TRUE(log_.WaitFor(Established(second)));

    DeviceWrites("early");
    ASSERT_TRUE(first.Listen());
    Platform::SocketPtr firstPeer = first.Accept();
    ASSERT_TRUE(firstPeer);
    EXPECT_EQ(SocketTestKit::ReadUntil(*firstPeer, 5), "early");
    ASSERT_TRUE(pty_.Write("later"));
    EXPECT_EQ(SocketTestKit::ReadUntil(*firstPeer, 5), "later");  // "early" came exactly once
    if (mode == 4) {
      EXPECT_EQ(SocketTestKit::ReadUntil(*secondPeer, 10), "earlylater");
    } else {
      EXPECT_EQ(Host(Status(), 1).attribute("sent").as_llong(), 0);
    }
    client_->Stop(false);
    client_.reset();
  }
}

// A connection that replaces this one on the same port (an UPDATE of the buffer size) keeps what
// the buffer held for each host the new settings still name, its newest bytes within the new
// size, ahead of every newer byte; a host it does not name gets none of it.
TEST_F(RawClientTest, AReplacementOnTheSamePortKeepsWhatTheBufferHeldForTheHostsItStillNames) {
  HostListener kept;
  HostListener gone;
  HostListener added;
  CConnectionSettings settings = Settings({&kept, &gone});
  settings.portBuffer = true;
  settings.portBufferMax = 1000;
  Start(settings);
  DeviceWrites("early");

  CConnectionSettings next = Settings({&kept, &added});
  next.portBuffer = true;
  next.portBufferMax = 3;
  const auto fresh = std::dynamic_pointer_cast<CClientConnection>(
      DefaultConnectionFactory()(next, EConnectionType::Client));
  ASSERT_TRUE(fresh);
  client_->Stop(false);
  fresh->TakeOverKept(*client_);
  client_ = fresh;
  ASSERT_TRUE(client_->Start());
  ASSERT_TRUE(log_.WaitFor("cli: Port ttyS70 successfully opened with settings 9600,N,8,1", 2));
  ASSERT_TRUE(kept.Listen());
  ASSERT_TRUE(added.Listen());
  Platform::SocketPtr keptPeer = kept.Accept();
  Platform::SocketPtr addedPeer = added.Accept();
  ASSERT_TRUE(keptPeer && addedPeer);
  EXPECT_EQ(SocketTestKit::ReadUntil(*keptPeer, 3), "rly");
  ASSERT_TRUE(log_.WaitFor(Established(kept)) && log_.WaitFor(Established(added)));
  ASSERT_TRUE(pty_.Write("later"));
  EXPECT_EQ(SocketTestKit::ReadUntil(*keptPeer, 5), "later");
  EXPECT_EQ(SocketTestKit::ReadUntil(*addedPeer, 5), "later");
}

TEST_F(RawClientTest, ReadAccessModesChooseWhichHostReachesThePort) {
  // The last host sends "bbb" first, then the first host "aaa".
  struct Case {
    int mode;
    bool lastPasses;
    bool firstPasses;
  };
  const Case cases[] = {
      {0, false, false}, {1, false, true}, {2, true, false}, {3, true, false}, {4, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string fromLast = c.lastPasses ? "bbb" : "";
    const std::string expected = fromLast + (c.firstPasses ? "aaa" : "");
    HostListener first;
    HostListener last;
    ASSERT_TRUE(first.Listen());
    ASSERT_TRUE(last.Listen());
    CConnectionSettings settings = Settings({&first, &last});
    settings.readAccess = c.mode;
    settings.writeAccess = c.mode == 3 ? 3 : 4;
    Start(settings);
    Platform::SocketPtr firstPeer = first.Accept();
    Platform::SocketPtr lastPeer = last.Accept();
    ASSERT_TRUE(firstPeer && lastPeer);
    ASSERT_TRUE(Eventually([&] {
      const pugi::xml_document doc = Status();
      return std::string(Host(doc, 0).attribute("state").value()) == "1" &&
             std::string(Host(doc, 1).attribute("state").value()) == "1";
    }));
    ASSERT_TRUE(SocketTestKit::SendText(*lastPeer, "bbb"));
    ASSERT_TRUE(Eventually([&] {
      return Host(Status(), 1).attribute("recv").as_llong() == 3 &&
             PortReceived() == static_cast<long long>(fromLast.size());
    }));
    ASSERT_TRUE(SocketTestKit::SendText(*firstPeer, "aaa"));
    ASSERT_TRUE(Eventually([&] { return Host(Status(), 0).attribute("recv").as_llong() == 3; }));
    EXPECT_TRUE(Eventually([&] { return PortReceived() == static_cast<long long>(expected.size()); }));
    EXPECT_EQ(pty_.Read(expected.size()), expected);
    if (c.mode == 3) {
      // Write mode 3 answers the current host alone.
      ASSERT_TRUE(pty_.Write("x"));
      EXPECT_EQ(SocketTestKit::ReadUntil(*lastPeer, 1), "x");
      EXPECT_EQ(Host(Status(), 0).attribute("sent").as_llong(), 0);
    }
    client_->Stop(false);
    client_.reset();
  }
}

TEST_F(RawClientTest, AFlappingHostDoesNotHoldBackTheOthers) {
  // The first host takes every connection and drops it at once; the second comes up later and is
  // still connected by its own retries.
  HostListener flapping;
  HostListener late;
  ASSERT_TRUE(flapping.Listen());
  Start(Settings({&flapping, &late}));
  for (int i = 0; i < 5; ++i) {
    Platform::SocketPtr dropped = flapping.Accept();
    ASSERT_TRUE(dropped);
  }
  ASSERT_TRUE(late.Listen());
  Platform::SocketPtr peer = late.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(log_.WaitFor(Established(late)));
  ASSERT_TRUE(SocketTestKit::SendText(*peer, "here"));
  EXPECT_EQ(pty_.Read(4), "here");
}

TEST_F(RawClientTest, AChangedProxyReconnectsEveryHostAtOnce) {
  HostListener first;
  HostListener second;
  HostListener deadProxy;  // nothing listens there
  ASSERT_TRUE(first.Listen());
  ASSERT_TRUE(second.Listen());
  CConnectionSettings settings = Settings({&first, &second});
  settings.reconnectTimeout = 600000;  // only the change itself can bring them back in time
  Start(settings);
  Platform::SocketPtr a = first.Accept();
  Platform::SocketPtr b = second.Accept();
  ASSERT_TRUE(a && b);
  // Taken by the listeners is not yet connected for the client: a change before that would cut
  // the first attempts short instead of closing two connections.
  ASSERT_TRUE(log_.WaitFor(Established(first)));
  ASSERT_TRUE(log_.WaitFor(Established(second)));

  const CConnectionSettings proxied = ThroughHttpProxy(settings, deadProxy.Port());
  ASSERT_TRUE(client_->ApplySettings(proxied));
  EXPECT_EQ(SocketTestKit::ReadUntil(*a, 1, true), "");  // both were closed
  EXPECT_EQ(SocketTestKit::ReadUntil(*b, 1, true), "");

  ASSERT_TRUE(client_->ApplySettings(settings));  // direct again: both come back at once
  ASSERT_TRUE(log_.WaitFor(Established(first), 2)) << log_.Dump();
  ASSERT_TRUE(log_.WaitFor(Established(second), 2)) << log_.Dump();
  ASSERT_TRUE(pty_.Write("again"));
  EXPECT_EQ(ReadFromLive(first, 5), "again");
  EXPECT_EQ(ReadFromLive(second, 5), "again");
}

// A raw client whose new connections wait at a gate before they are reported, so that settings
// can change while a connection is on its way.
class GatedRawClient : public CRawClient {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    size_t arrived = 0;
    bool open = false;

    bool WaitArrived(size_t n) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, ConnectionTestKit::kWait, [&] { return arrived >= n; });
    }
    void Open() {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
      changed.notify_all();
    }
  };
  // Opens its gate when it ends, so that no held connection outlives the test's end.
  struct OpenAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->Open(); }
  };

  GatedRawClient(CBaseConnection* connection, std::shared_ptr<Gate> gate)
      : CRawClient(connection), gate_(std::move(gate)) {}

  bool OnSocketConnected(CUSocketProtocol& socket) override {
    {
      std::unique_lock<std::mutex> lock(gate_->mutex);
      ++gate_->arrived;
      gate_->changed.notify_all();
      gate_->changed.wait_for(lock, ConnectionTestKit::kWait, [&] { return gate_->open; });
    }
    return CRawClient::OnSocketConnected(socket);
  }

 private:
  const std::shared_ptr<Gate> gate_;
};

TEST_F(RawClientTest, AChangeWhileAConnectionIsOnItsWayLeavesTheNewAttemptRunning) {
  HostListener host;
  HostListener deadProxy;  // nothing listens there
  ASSERT_TRUE(host.Listen());
  CConnectionSettings settings = Settings({&host});
  settings.reconnectTimeout = 600000;  // only the change itself can bring the host back in time
  const auto gate = std::make_shared<GatedRawClient::Gate>();
  const GatedRawClient::OpenAtEnd openAtEnd{gate};
  StartWith(settings, [gate](CBaseConnection& c) {
    return Common::Ptr<CBaseProtocol>(new GatedRawClient(&c, gate));
  });
  const Platform::SocketPtr held = host.Accept();
  ASSERT_TRUE(held);
  ASSERT_TRUE(gate->WaitArrived(1));  // connected, not reported yet

  // Through a proxy and straight back while that connection is held: the newest attempt waits for
  // the held one, which must not end it when it is finally reported.
  const CConnectionSettings proxied = ThroughHttpProxy(settings, deadProxy.Port());
  ASSERT_TRUE(client_->ApplySettings(proxied));
  ASSERT_TRUE(client_->ApplySettings(settings));
  gate->Open();

  ASSERT_TRUE(Eventually([&] { return Host(Status(), 0).attribute("state").as_int() == 1; }))
      << log_.Dump();
  ASSERT_TRUE(pty_.Write("again"));
  EXPECT_EQ(ReadFromLive(host, 5), "again");
}

// A raw client that holds each new connection at OnHostConnected, just before its hand-over, until
// the test lets it go (or a short bound passes).
class HeldAtConnectRawClient : public CRawClient {
 public:
  using Gate = GatedRawClient::Gate;
  static constexpr std::chrono::milliseconds kHold{500};

  HeldAtConnectRawClient(CBaseConnection* connection, std::shared_ptr<Gate> gate)
      : CRawClient(connection), gate_(std::move(gate)) {}

 protected:
  void OnHostConnected(CUSocketProtocol& socket) override {
    {
      std::unique_lock<std::mutex> lock(gate_->mutex);
      ++gate_->arrived;
      gate_->changed.notify_all();
      gate_->changed.wait_for(lock, kHold, [&] { return gate_->open; });
    }
    CRawClient::OnHostConnected(socket);
  }

 private:
  const std::shared_ptr<Gate> gate_;
};

// Write mode 3 sends to the host that spoke last. A host that speaks as soon as it connects
// becomes that host only once its connection has been handed over, so no port byte meant for it
// stays behind in its cache.
TEST_F(RawClientTest, AHostThatSpeaksAtOnceGetsThePortBytesThatFollow) {
  HostListener host;
  ASSERT_TRUE(host.Listen());
  CConnectionSettings settings = Settings({&host});
  settings.readAccess = 3;
  settings.writeAccess = 3;
  settings.portBuffer = true;
  settings.portBufferMax = 1000;
  const auto gate = std::make_shared<GatedRawClient::Gate>();
  const GatedRawClient::OpenAtEnd openAtEnd{gate};
  StartWith(settings, [gate](CBaseConnection& c) {
    return Common::Ptr<CBaseProtocol>(new HeldAtConnectRawClient(&c, gate));
  });
  const Platform::SocketPtr peer = host.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(SocketTestKit::SendText(*peer, "hi"));
  ASSERT_TRUE(gate->WaitArrived(1));

  // Should the host's bytes be read while its connection is still being taken in, the port's
  // answer goes to it then.
  const std::string early = pty_.Read(2, 300);
  if (early == "hi") DeviceWrites("data");
  gate->Open();
  if (early.empty()) {
    ASSERT_EQ(pty_.Read(2), "hi");
    DeviceWrites("data");
  }
  EXPECT_EQ(SocketTestKit::ReadUntil(*peer, 4), "data") << log_.Dump();
}

TEST_F(RawClientTest, SwitchingReconnectOnConnectsAHostThatWasDown) {
  HostListener host;
  CConnectionSettings settings = Settings({&host});
  settings.reconnect = false;  // one attempt, which fails
  Start(settings);
  ASSERT_TRUE(host.Listen());
  settings.reconnect = true;
  ASSERT_TRUE(client_->ApplySettings(settings));
  Platform::SocketPtr peer = host.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(log_.WaitFor(Established(host)));
}

TEST_F(RawClientTest, VirtualPortConnectsWhileAnApplicationHoldsIt) {
  HostListener host;
  ASSERT_TRUE(host.Listen());
  CConnectionSettings settings = Settings({&host});
  settings.isVirtual = true;
  settings.comPort = "COM12";
  settings.portOpenCondition = true;
  client_ = std::make_shared<CClientConnection>(
      settings, [](CBaseConnection& c, const CConnectionSettings&) {
        return Common::Ptr<CBaseProtocol>(new CRawClient(&c));
      });
  ASSERT_TRUE(client_->Start());
  ASSERT_TRUE(log_.WaitFor("cli: Virtual port COM12 created"));
  EXPECT_EQ(log_.CountOf(Established(host)), 0u);

  PvxTest::PortApplication app(temp_ / "vport/COM12");
  ASSERT_TRUE(app.Ok());
  Platform::SocketPtr peer = host.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(log_.WaitFor(Established(host)));
  ASSERT_TRUE(app.Write("from the application"));
  EXPECT_EQ(SocketTestKit::ReadUntil(*peer, 20), "from the application");
  ASSERT_TRUE(SocketTestKit::SendText(*peer, "from the host"));
  EXPECT_EQ(app.Read(13), "from the host");

  app.Close();  // the application leaves: the host is let go
  EXPECT_EQ(SocketTestKit::ReadUntil(*peer, 1, true), "");
}

TEST_F(RawClientTest, FactoryMakesRawAndTelnetClientsAndRefusesATelnetOneWithoutAHost) {
  HostListener host;
  CConnectionSettings settings = Settings({&host});
  settings.portOpenCondition = true;  // nothing opens: only the making is under test
  const ConnectionFactory factory = DefaultConnectionFactory();
  const std::shared_ptr<CBaseConnection> made = factory(settings, EConnectionType::Client);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetType(), EConnectionType::Client);
  EXPECT_TRUE(dynamic_cast<CRawClient*>(made->GetProtocol().get()));
  settings.isRaw = false;
  const std::shared_ptr<CBaseConnection> telnet = factory(settings, EConnectionType::Client);
  ASSERT_TRUE(telnet);
  EXPECT_TRUE(dynamic_cast<CTelnetClient*>(telnet->GetProtocol().get()));
  settings.hosts.clear();
  EXPECT_THROW(factory(settings, EConnectionType::Client), CRunTimeException);
}

}  // namespace
