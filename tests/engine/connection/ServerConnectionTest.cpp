// Server connections on a pty standing in for a real port, with loopback TCP clients: client limit,
// the listening cache, read access modes, the port-open condition, status, settings comparison,
// set-up refusals and log texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "Common/Log.h"
#include "Common/RunTimeException.h"
#include "Common/SystemErrorText.h"
#include "../ConnectionTestKit.h"
#include "../SocketTestKit.h"
#include "engine/protocol/BaseProtocol.h"
#include "engine/connection/ConnectionFactory.h"
#include "engine/protocol/RawServer.h"
#include "engine/connection/ServerConnection.h"
#include "engine/telnet/TelnetServer.h"
#include "platform/ThreadStart.h"
#include "support/HeldPort.h"
#include "support/LoopbackPeers.h"
#include "support/PortApplication.h"
#include "support/PtyPair.h"
#include "support/TempFolder.h"

namespace {

using ConnectionTestKit::Eventually;
using ConnectionTestKit::LogLines;
using namespace std::chrono_literals;

class ServerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.UseForLocations();
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(pty_.Link(temp_ / "dev", "ttyS77"));
    port_ = TestPeers::UnusedPort();
  }
  void TearDown() override {
    if (server_) server_->Stop(false);
  }

  CConnectionSettings Settings() const {
    CConnectionSettings s;
    s.name = "srv";
    s.comPort = "ttyS77";
    s.localPort = port_;
    return s;
  }

  // Makes and starts the server (`prepare` sees its port first); with the port opened at once,
  // waits until it is.
  void Start(const CConnectionSettings& settings,
             const std::function<void(CComPortReal&)>& prepare = nullptr) {
    server_ = std::make_shared<CServerConnection>(settings);
    if (prepare) prepare(*server_->GetComPort());
    ASSERT_TRUE(server_->Start()) << server_->GetLastErrorText();
    ASSERT_TRUE(log_.WaitFor("srv: Listening on TCP port " + std::to_string(port_) + " started"));
    if (!settings.portOpenCondition) {
      ASSERT_TRUE(log_.WaitFor("srv: Port ttyS77 successfully opened with settings 9600,N,8,1", ++opens_));
    }
  }

  // A loopback client that the server has taken (the n-th so far).
  Platform::SocketPtr Client(size_t nth) {
    Platform::SocketPtr socket = SocketTestKit::Connect("127.0.0.1", port_);
    EXPECT_TRUE(socket);
    EXPECT_TRUE(log_.WaitFor("srv: Established connection with 127.0.0.1:" + std::to_string(port_), nth));
    return socket;
  }

  // The line that tells a client's leaving: it names the client by its host and port.
  static std::string Lost(const Platform::Socket& client) {
    return "srv: Connection with 127.0.0.1:" +
           std::to_string(Platform::LocalAddress(client).Port()) + " lost";
  }

  pugi::xml_document Status() const {
    pugi::xml_document doc;
    server_->WriteStatus(doc.append_child("connection"));
    return doc;
  }
  // The bytes the server has read from the n-th client (oldest first), or -1.
  long long ClientReceived(size_t index) const {
    const pugi::xml_document doc = Status();
    size_t i = 0;
    for (pugi::xml_node host : doc.child("connection").child("status").children("remotehost")) {
      if (i++ == index) return host.attribute("recv").as_llong();
    }
    return -1;
  }
  long long PortCounter(const char* which) const {
    return Status().child("connection").child("status").child("stat").attribute(which).as_llong();
  }

  PvxTest::TempFolder temp_;
  PvxTest::PtyPair pty_;
  LogLines log_;
  uint16_t port_ = 0;
  size_t opens_ = 0;  // the port opens seen so far
  std::shared_ptr<CServerConnection> server_;
};

TEST_F(ServerConnectionTest, BytesTravelBothWays) {
  Start(Settings());
  Platform::SocketPtr client = Client(1);
  ASSERT_TRUE(SocketTestKit::SendText(*client, "to the port"));
  EXPECT_EQ(pty_.Read(11), "to the port");
  ASSERT_TRUE(pty_.Write("to the client"));
  EXPECT_EQ(SocketTestKit::ReadUntil(*client, 13), "to the client");
  EXPECT_TRUE(Eventually([&] { return PortCounter("sent") == 13 && PortCounter("recv") == 11; }));
}

// A client whose reader thread cannot be made (the thread limit) is turned away with one line;
// the server runs on and serves the next client.
TEST_F(ServerConnectionTest, AClientWhoseReaderCannotBeMadeIsTurnedAwayWithOneLine) {
  Start(Settings());
  Platform::FailNextThreadStart("reader");
  const Platform::SocketPtr refused = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(log_.WaitFor("srv: Error on recv"));
  EXPECT_TRUE(Eventually([&] { return Platform::PeerClosed(*refused); }));

  Platform::SocketPtr client = Client(1);
  ASSERT_TRUE(SocketTestKit::SendText(*client, "to the port"));
  EXPECT_EQ(pty_.Read(11), "to the port");
  ASSERT_TRUE(pty_.Write("to the client"));
  EXPECT_EQ(SocketTestKit::ReadUntil(*client, 13), "to the client");
  EXPECT_EQ(server_->GetProtocol()->GetClientCount(), 1);
  EXPECT_EQ(log_.CountOf("srv: Error on recv"), 1u);
  EXPECT_EQ(log_.CountOf("srv: Established connection with 127.0.0.1:" + std::to_string(port_)), 1u)
      << log_.Dump();
}

TEST_F(ServerConnectionTest, ExtraClientIsRefusedAndLoweringTheMaximumClosesTheNewest) {
  CConnectionSettings settings = Settings();
  settings.maxConnections = 2;
  Start(settings);
  Platform::SocketPtr oldest = Client(1);
  Platform::SocketPtr newest = Client(2);

  Platform::SocketPtr extra = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(extra);
  ASSERT_TRUE(log_.WaitFor("srv: Maximum connection was reached. Incoming connection was rejected."));
  EXPECT_EQ(SocketTestKit::ReadUntil(*extra, 1, true), "");  // closed without a byte
  EXPECT_EQ(server_->GetProtocol()->GetClientCount(), 2);
  EXPECT_STREQ(Status().child("connection").child("status").child("serverstate").attribute("state").value(), "3");

  // The two served clients are undisturbed.
  ASSERT_TRUE(pty_.Write("both"));
  EXPECT_EQ(SocketTestKit::ReadUntil(*oldest, 4), "both");
  EXPECT_EQ(SocketTestKit::ReadUntil(*newest, 4), "both");

  settings.maxConnections = 1;
  ASSERT_TRUE(server_->ApplySettings(settings));
  ASSERT_TRUE(log_.WaitFor(Lost(*newest)));
  EXPECT_EQ(SocketTestKit::ReadUntil(*newest, 1, true), "");
  ASSERT_TRUE(pty_.Write("one"));
  EXPECT_EQ(SocketTestKit::ReadUntil(*oldest, 3), "one");
  EXPECT_EQ(server_->GetProtocol()->GetClientCount(), 1);
}

// A one-client server, raw or Telnet: a client that closes and connects again at once, as many
// serial tools do, finds its place free however soon its old connection's reader sees the close.
TEST_F(ServerConnectionTest, AClientThatClosesAndConnectsAgainAtOnceIsServedEveryTime) {
  for (const bool raw : {true, false}) {
    SCOPED_TRACE(raw ? "raw, one client allowed" : "telnet");
    CConnectionSettings settings = Settings();
    settings.maxConnections = 1;
    settings.isRaw = raw;
    Start(settings);
    for (int round = 0; round < 100; ++round) {
      Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
      ASSERT_TRUE(client);
      // A Telnet server offers its options first: a client it took hears from it.
      if (!raw) {
        ASSERT_NE(SocketTestKit::ReadUntil(*client, 1), "") << "round " << round;
      }
      const std::string text = "round " + std::to_string(round) + ";";
      ASSERT_TRUE(SocketTestKit::SendText(*client, text));
      ASSERT_EQ(pty_.Read(text.size()), text);
    }  // closed here, just before the next round connects
    EXPECT_EQ(log_.CountOf(CRawServer::kMaximumReached), 0u);
    server_->Stop(false);
    server_.reset();
  }
}

// The first refusal of a burst is reported as such, the others as one count: before the client
// that ends the burst is served, or when the server stops.
TEST_F(ServerConnectionTest, RefusalsOfAFullServerAreReportedOncePerBurstWithTheirCount) {
  CConnectionSettings settings = Settings();
  settings.maxConnections = 1;
  Start(settings);
  Platform::SocketPtr held = Client(1);
  const auto refuse = [&](int count) {
    for (int i = 0; i < count; ++i) {
      Platform::SocketPtr extra = SocketTestKit::Connect("127.0.0.1", port_);
      ASSERT_TRUE(extra);
      EXPECT_EQ(SocketTestKit::ReadUntil(*extra, 1, true), "");  // closed without a byte
    }
  };
  const std::string first = std::string("srv: ") + CRawServer::kMaximumReached;
  refuse(20);
  EXPECT_EQ(log_.CountOf(first), 1u) << log_.Dump();

  const std::string lost = Lost(*held);
  held.reset();
  ASSERT_TRUE(log_.WaitFor(lost));
  held = Client(2);
  const std::string lines = log_.Dump();
  const size_t count = lines.find("srv: Maximum connection was reached. 19 more incoming connections were rejected.");
  ASSERT_NE(count, std::string::npos) << lines;
  EXPECT_LT(count, lines.rfind("srv: Established connection with")) << lines;

  refuse(3);  // a new burst
  EXPECT_EQ(log_.CountOf(first), 2u) << log_.Dump();
  server_->Stop(false);
  EXPECT_EQ(log_.CountOf("srv: Maximum connection was reached. 2 more incoming connections were rejected."), 1u)
      << log_.Dump();
}

TEST_F(ServerConnectionTest, RefusedUpdateLeavesTheRunningServerAsItWas) {
  // Each refusal changes a value that would show (the maximum, the port's baud rate) together
  // with the one that is refused.
  struct Case {
    const char* what;
    std::function<void(CConnectionSettings&)> change;
    std::string reason;  // what the log line says after "srv: "
  };
  const Case cases[] = {
      {"no clients allowed", [](auto& s) { s.maxConnections = 0; },
       "Error: incorrect protocol settings: <maxconnections> value 0: a server serves at least 1 "
       "client"},
      {"negative maximum", [](auto& s) { s.maxConnections = -1; },
       "Error: incorrect protocol settings: <maxconnections> value -1: a server serves at least 1 "
       "client"},
      {"security the text cannot carry",
       [](auto& s) {
         s.baudRate = 115200;
         s.maxConnections = 1;
         s.authenticate = true;  // without a password
       },
       "Error: incorrect security parameters"},
      {"cipher that cannot be loaded",
       [](auto& s) {
         s.baudRate = 115200;
         s.maxConnections = 1;
         s.encrypt = true;
         s.cryptDll = "absent.dll";
       },
       "Error: cannot load the security plug-ins: "},
  };
  CConnectionSettings settings = Settings();
  settings.maxConnections = 2;
  Start(settings);
  Platform::SocketPtr first = Client(1);
  const auto state = [&](const char* element, const char* attribute) {
    return std::string(
        Status().child("connection").child("status").child(element).attribute(attribute).value());
  };
  size_t served = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CConnectionSettings refused = settings;
    c.change(refused);
    const Platform::Result applied = server_->ApplySettings(refused);
    EXPECT_FALSE(applied.ok());
    // The reply says why as the log does (the log says "Error: " before a plug-in's reason).
    ASSERT_FALSE(applied.message().empty());
    EXPECT_NE(c.reason.find(applied.message().substr(0, 30)), std::string::npos)
        << applied.message();
    EXPECT_TRUE(Eventually([&] { return log_.Dump().find("srv: " + c.reason) != std::string::npos; }));
    EXPECT_EQ(server_->GetSettings(), settings);
    EXPECT_EQ(state("port", "settings"), "9600,N,8,1");
    EXPECT_EQ(state("serverstate", "state"), "2");

    // A second client still has its place and is served.
    Platform::SocketPtr second = Client(++served);
    EXPECT_EQ(state("serverstate", "state"), "3");
    ASSERT_TRUE(pty_.Write("kept"));
    EXPECT_EQ(SocketTestKit::ReadUntil(*first, 4), "kept");
    EXPECT_EQ(SocketTestKit::ReadUntil(*second, 4), "kept");
    const std::string lost = Lost(*second);
    second.reset();
    ASSERT_TRUE(log_.WaitFor(lost));
  }
}

TEST_F(ServerConnectionTest, AClientIsReadNoFasterThanTheDeviceTakesItsBytesAndLosesNone) {
  constexpr size_t kLimit = 16 * 1024;  // the port's write queue blocks here
  Start(Settings(), [](CComPortReal& port) {
    CComPort::Timing timing = port.GetTiming();
    timing.writeQueueLimit = kLimit;
    port.SetTiming(timing);
  });
  const Common::Ptr<CComPortReal> port = server_->GetComPort();
  Platform::SocketPtr client = Client(1);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  std::thread sender([&] { EXPECT_TRUE(SocketTestKit::SendText(*client, data)); });

  // The device takes nothing: its queue fills, and the client is no longer read, so what the
  // port holds stays within the limit and one read beyond it.
  ASSERT_TRUE(Eventually([&] { return port->WriteBlocked(); }));
  EXPECT_LE(port->QueuedWrites(), kLimit + 64 * 1024);
  EXPECT_LT(ClientReceived(0), static_cast<long long>(data.size()));

  // The device reads: the client is read again, as often as the queue drains, until all is there.
  EXPECT_TRUE(pty_.Read(data.size(), 10000) == data);
  sender.join();
  // The wait thread counts a write, and unblocks the queue, once the device has taken its bytes:
  // a moment after the device's reader may have them.
  EXPECT_TRUE(Eventually([&] {
    return !port->WriteBlocked() && PortCounter("recv") == static_cast<long long>(data.size());
  }));
}

// A Telnet client is read on past the full queue, so its commands behind the data are carried out
// while the device is stopped; but no further than the read-ahead, so what waits for the device
// stays bounded. The device then gets every byte, in order.
TEST_F(ServerConnectionTest, ATelnetClientIsReadOnPastAFullPortUpToItsReadAheadAndLosesNothing) {
  constexpr size_t kLimit = 16 * 1024;
  constexpr size_t kBound = kLimit + CTelnetServer::kReadAhead;
  CConnectionSettings settings = Settings();
  settings.isRaw = false;
  Start(settings, [](CComPortReal& port) {
    CComPort::Timing timing = port.GetTiming();
    timing.writeQueueLimit = kLimit;
    port.SetTiming(timing);
  });
  const Common::Ptr<CComPortReal> port = server_->GetComPort();
  Platform::SocketPtr client = Client(1);
  std::string data(3 << 20, '\0');  // no byte 255: the data goes on the wire as it is
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) % 255);
  const size_t before = 512 * 1024;                           // the query comes behind this much
  const std::string will = "\xff\xfb\x2c";                    // WILL COM-PORT-OPTION
  const std::string query = "\xff\xfa\x2c\x05\x07\xff\xf0";   // SET-CONTROL: DTR state?
  const std::string answer = "\xff\xfa\x2c\x69\x08\xff\xf0";  // DTR on
  const std::string suspend = "\xff\xfa\x2c\x6c\xff\xf0";     // FLOWCONTROL-SUSPEND
  const std::string resume = "\xff\xfa\x2c\x6d\xff\xf0";      // FLOWCONTROL-RESUME
  const std::string stream = will + data.substr(0, before) + query + data.substr(before);
  std::thread sender([&] { EXPECT_TRUE(SocketTestKit::SendText(*client, stream)); });
  std::string heard;
  auto hear = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + ConnectionTestKit::kWait;
    while (heard.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      heard += SocketTestKit::ReadUntil(*client, 1);
    }
    return heard.find(text);
  };

  // Answered while the device takes nothing, after the client was asked to hold its data.
  const size_t suspended = hear(suspend);
  ASSERT_NE(suspended, std::string::npos);
  const size_t answered = hear(answer);
  ASSERT_NE(answered, std::string::npos);
  EXPECT_LT(suspended, answered);
  // The client is read up to the read-ahead past the limit, and then no more.
  ASSERT_TRUE(Eventually([&] { return port->QueuedWrites() >= kBound; }));
  EXPECT_LE(port->QueuedWrites(), kBound + 64 * 1024);
  EXPECT_LT(ClientReceived(0), static_cast<long long>(data.size()));

  // The device reads: everything comes, in order, and the client hears it may go on.
  EXPECT_TRUE(pty_.Read(data.size(), 10000) == data);
  sender.join();
  EXPECT_NE(hear(resume), std::string::npos);
  EXPECT_TRUE(Eventually([&] { return PortCounter("recv") == static_cast<long long>(data.size()); }));
}

TEST_F(ServerConnectionTest, PortBytesWithoutClientReachTheNextClient) {
  for (int writeMode : {1, 2, 3, 4}) {
    SCOPED_TRACE(writeMode);
    CConnectionSettings settings = Settings();
    settings.portBuffer = true;
    settings.portBufferMax = 4;  // only the newest bytes are kept
    settings.writeAccess = writeMode;
    port_ = TestPeers::UnusedPort();
    settings.localPort = port_;
    if (server_) server_->Stop(false);
    server_.reset();
    Start(settings);
    const long long before = PortCounter("sent");
    ASSERT_TRUE(pty_.Write("early bytes"));
    ASSERT_TRUE(Eventually([&] { return PortCounter("sent") == before + 11; }));
    Platform::SocketPtr client = Client(1);
    EXPECT_EQ(SocketTestKit::ReadUntil(*client, 4), "ytes");
    // Delivered once: nothing is left over. (Mode 3 sends only to a client that has sent.)
    if (writeMode != 3) {
      ASSERT_TRUE(pty_.Write("!"));
      EXPECT_EQ(SocketTestKit::ReadUntil(*client, 1), "!");
    }
  }
}

TEST_F(ServerConnectionTest, ReadAccessModesChooseWhichClientReachesThePort) {
  // The newest client sends "bbb" first, then the oldest "aaa".
  struct Case {
    int mode;
    bool newestPasses;
    bool oldestPasses;
  };
  const Case cases[] = {
      {0, false, false}, {1, false, true}, {2, true, false}, {3, true, false}, {4, true, true}};
  for (const Case& c : cases) {
    const std::string fromNewest = c.newestPasses ? "bbb" : "";
    const std::string expected = fromNewest + (c.oldestPasses ? "aaa" : "");
    SCOPED_TRACE(c.mode);
    CConnectionSettings settings = Settings();
    settings.readAccess = c.mode;
    port_ = TestPeers::UnusedPort();
    settings.localPort = port_;
    if (server_) server_->Stop(false);
    server_.reset();
    Start(settings);
    Platform::SocketPtr oldest = Client(1);
    Platform::SocketPtr newest = Client(2);
    ASSERT_TRUE(SocketTestKit::SendText(*newest, "bbb"));
    ASSERT_TRUE(Eventually([&] {
      return ClientReceived(1) == 3 && PortCounter("recv") == static_cast<long long>(fromNewest.size());
    }));
    ASSERT_TRUE(SocketTestKit::SendText(*oldest, "aaa"));
    ASSERT_TRUE(Eventually([&] { return ClientReceived(0) == 3; }));
    EXPECT_TRUE(Eventually([&] { return PortCounter("recv") == static_cast<long long>(expected.size()); }));
    // On a failure the log tells which clients the server had and when.
    EXPECT_EQ(pty_.Read(expected.size()), expected) << log_.Dump();
  }
}

TEST_F(ServerConnectionTest, PortOpenConditionOpensThePortOnlyWhileAClientIsConnected) {
  CConnectionSettings settings = Settings();
  settings.portOpenCondition = true;
  Start(settings);
  const auto portState = [&] {
    return std::string(Status().child("connection").child("status").child("port").attribute("state").value());
  };
  EXPECT_EQ(portState(), "3");
  EXPECT_EQ(log_.CountOf("srv: Port ttyS77 successfully opened with settings 9600,N,8,1"), 0u);

  for (size_t round = 1; round <= 2; ++round) {
    Platform::SocketPtr client = Client(round);
    ASSERT_TRUE(log_.WaitFor("srv: Port ttyS77 successfully opened with settings 9600,N,8,1", round));
    EXPECT_EQ(portState(), "2");
    ASSERT_TRUE(SocketTestKit::SendText(*client, "hi"));
    EXPECT_EQ(pty_.Read(2), "hi");
    const std::string lost = Lost(*client);
    client.reset();  // closes it
    ASSERT_TRUE(log_.WaitFor(lost));
    EXPECT_TRUE(Eventually([&] { return portState() == "3"; }));
  }
}

TEST_F(ServerConnectionTest, UnpluggedPortIsOpenedAgainWhenItComesBack) {
  Start(Settings());
  Platform::SocketPtr client = Client(1);
  pty_.CloseMaster();
  ASSERT_TRUE(log_.WaitFor("srv: Error: Port ttyS77 is unplugged"));
  PvxTest::PtyPair replacement;
  ASSERT_TRUE(replacement.Link(temp_ / "dev", "ttyS77"));
  ASSERT_TRUE(log_.WaitFor("srv: Port ttyS77 successfully opened with settings 9600,N,8,1", 2));
  ASSERT_TRUE(SocketTestKit::SendText(*client, "still here"));
  EXPECT_EQ(replacement.Read(10), "still here");
}

TEST_F(ServerConnectionTest, VirtualPortJoinsALocalApplicationToTheClients) {
  // Without the port-open condition the server listens at once; with it, only while an
  // application holds the port.
  for (const bool onOpen : {false, true}) {
    SCOPED_TRACE(onOpen);
    CConnectionSettings settings = Settings();
    settings.isVirtual = true;
    settings.comPort = onOpen ? "COM10" : "COM9";
    settings.portOpenCondition = onOpen;
    port_ = TestPeers::UnusedPort();
    settings.localPort = port_;
    const std::string listening = "srv: Listening on TCP port " + std::to_string(port_) + " started";
    server_ = std::make_shared<CServerConnection>(settings);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(log_.WaitFor("srv: Virtual port " + settings.comPort + " created"));
    EXPECT_EQ(log_.CountOf(listening), onOpen ? 0u : 1u);

    PvxTest::PortApplication app(temp_ / ("vport/" + settings.comPort));
    ASSERT_TRUE(app.Ok());
    ASSERT_TRUE(Eventually([&] { return server_->GetComPort()->IsOpenedByApplication(); }));
    ASSERT_TRUE(log_.WaitFor(listening));
    Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(Eventually([&] { return server_->GetProtocol()->GetClientCount() == 1; }));

    ASSERT_TRUE(app.Write("from the application"));
    EXPECT_EQ(SocketTestKit::ReadUntil(*client, 20), "from the application");
    ASSERT_TRUE(SocketTestKit::SendText(*client, "from the client"));
    EXPECT_EQ(app.Read(15), "from the client");

    if (onOpen) {
      // The application leaves: the server stops listening and drops its clients.
      app.Close();
      EXPECT_EQ(SocketTestKit::ReadUntil(*client, 1, true), "");
      EXPECT_TRUE(Eventually([&] { return server_->GetProtocol()->GetClientCount() == 0; }));
    }
    server_->Stop(false);
    server_.reset();
  }
}

// The connect time is the one value a golden text cannot hold.
std::string WithoutTimes(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return std::regex_replace(out.str(), std::regex(R"( time="[^"]*")"), " time=\"T\"");
}

TEST_F(ServerConnectionTest, StatusElement) {
  CConnectionSettings settings = Settings();
  settings.portOpenCondition = true;
  settings.maxConnections = 1;
  Start(settings);
  EXPECT_EQ(WithoutTimes(Status().child("connection").child("status")),
            R"(<status><port state="3" settings=""><name>ttyS77</name></port>)"
            R"(<stat sent="0" recv="0"/><serverstate state="2" activeconns="0"/></status>)");

  Platform::SocketPtr client = Client(1);
  ASSERT_TRUE(log_.WaitFor("srv: Port ttyS77 successfully opened with settings 9600,N,8,1"));
  ASSERT_TRUE(SocketTestKit::SendText(*client, "12345"));
  EXPECT_EQ(pty_.Read(5), "12345");
  ASSERT_TRUE(Eventually([&] { return PortCounter("recv") == 5; }));  // counted after the write
  EXPECT_EQ(WithoutTimes(Status().child("connection").child("status")),
            R"(<status><port state="2" settings="9600,N,8,1"><name>ttyS77</name></port>)"
            R"(<stat sent="0" recv="5"/><remotehost host="127.0.0.1" sent="0" recv="5" time="T"/>)"
            R"(<serverstate state="3" activeconns="1"/></status>)");
}

TEST_F(ServerConnectionTest, ListenFailureIsReportedWithItsReason) {
  // Another listener on the port on both families, or on IPv4 loopback alone (where the server's
  // IPv6 listener alone would have come up and refused every IPv4 client).
  size_t round = 0;
  for (const bool bothFamilies : {true, false}) {
    ++round;  // the log keeps the lines of the rounds before
    SCOPED_TRACE(bothFamilies ? "taken on both families" : "taken on IPv4 alone");
    const CUSocketPtr busy(new CUSocket);
    TestPeers::HeldPort held;
    Platform::SocketPtr v4Listener;
    if (bothFamilies) {
      port_ = SocketTestKit::ListenOnFreePort(*busy, CUSocket::Kind::Tcp);
    } else {
      port_ = held.Port();
      v4Listener = held.Listen(1);
      ASSERT_TRUE(v4Listener);
    }
    ASSERT_NE(port_, 0);
    CServerConnection server(Settings());
    EXPECT_FALSE(server.Start());
    EXPECT_EQ(server.GetLastErrorText(),
              "\xD0\xA1" "annot start TCP port listening. " + GetSystemErrorText(EADDRINUSE));
    EXPECT_TRUE(log_.WaitFor("srv: Error: cannot start TCP port listening. Error: " + std::to_string(EADDRINUSE),
                             round));
    EXPECT_TRUE(log_.WaitFor("srv: Error: cannot initialize connection, please, see the reason above", round));
    server.Stop(false);
    busy->CloseSockets(false);
  }
}

TEST_F(ServerConnectionTest, SetupRefusals) {
  struct Case {
    const char* what;
    std::function<void(CConnectionSettings&)> change;
    EConnectionType kind;
    int32_t code;
    const char* text;  // the refusal as a user reads it
  };
  const Case cases[] = {
      {"no clients allowed", [](CConnectionSettings& s) { s.maxConnections = 0; }, EConnectionType::Server,
       RunTimeCode::kServerSetup,
       "Error: incorrect protocol settings: <maxconnections> value 0: a server serves at least 1 "
       "client"},
      {"negative maximum", [](CConnectionSettings& s) { s.maxConnections = -3; }, EConnectionType::Server,
       RunTimeCode::kServerSetup,
       "Error: incorrect protocol settings: <maxconnections> value -3: a server serves at least 1 "
       "client"},
      {"server on port 0", [](CConnectionSettings& s) { s.localPort = 0; }, EConnectionType::Server,
       RunTimeCode::kServerSetup,
       "Error: incorrect network settings: <incomeport> port 0: a server listens on a port from 1 "
       "to 65535"},
      {"Telnet server on port 0",
       [](CConnectionSettings& s) {
         s.localPort = 0;
         s.isRaw = false;
       },
       EConnectionType::Server, RunTimeCode::kServerSetup,
       "Error: incorrect network settings: <incomeport> port 0: a server listens on a port from 1 "
       "to 65535"},
      {"UDP bound to port 0",
       [](CConnectionSettings& s) {
         s.hasLocalPort = true;
         s.localPort = 0;
         s.hosts = {{"127.0.0.1", 7000}};
       },
       EConnectionType::Udp, RunTimeCode::kUdpSetup,
       "Error: incorrect network settings: local port 0 (<incomeport> port, or without it the "
       "first <host>'s port): a UDP connection binds a port from 1 to 65535"},
      {"UDP bound to its first host's port 0",
       [](CConnectionSettings& s) { s.hosts = {{"127.0.0.1", 0}}; }, EConnectionType::Udp,
       RunTimeCode::kUdpSetup,
       "Error: incorrect network settings: local port 0 (<incomeport> port, or without it the "
       "first <host>'s port): a UDP connection binds a port from 1 to 65535"},
      {"UDP with Telnet", [](CConnectionSettings& s) { s.isRaw = false; }, EConnectionType::Udp,
       RunTimeCode::kUdpSetup,
       "Error: incorrect protocol settings: a UDP connection is RAW only, not TELNET"},
      {"Telnet client without a host", [](CConnectionSettings& s) { s.isRaw = false; },
       EConnectionType::Client, RunTimeCode::kConnectionSetup,
       "Error: incorrect network settings: a Telnet client needs a <host> in <network> to connect "
       "to"},
  };
  const ConnectionFactory factory = DefaultConnectionFactory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CConnectionSettings settings = Settings();
    c.change(settings);
    try {
      factory(settings, c.kind);
      ADD_FAILURE() << "not refused";
    } catch (const CRunTimeException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.wideMessage, c.text);
    }
  }
  EXPECT_EQ(log_.CountOf("srv: Port ttyS77 successfully opened with settings 9600,N,8,1"), 0u);
}

TEST_F(ServerConnectionTest, IsSettingsChanged) {
  CConnectionSettings base = Settings();
  base.hosts = {{"h1", 7000}};
  base.portOpenCondition = true;  // nothing opens: the comparison alone is under test
  CServerConnection server(base);
  struct Case {
    const char* field;
    std::function<void(CConnectionSettings&)> change;
    bool changed;
  };
  const Case cases[] = {
      {"comPort", [](auto& s) { s.comPort = "ttyS78"; }, true},
      {"comPort case", [](auto& s) { s.comPort = "TTYS77"; }, true},
      {"portOpenCondition", [](auto& s) { s.portOpenCondition = false; }, true},
      {"isVirtual", [](auto& s) { s.isVirtual = true; }, true},
      {"hasLocalPort", [](auto& s) { s.hasLocalPort = true; }, true},
      {"localPort", [](auto& s) { s.localPort = static_cast<uint16_t>(s.localPort + 1); }, true},
      {"isRaw", [](auto& s) { s.isRaw = false; }, true},
      {"encrypt", [](auto& s) { s.encrypt = true; }, true},
      {"authenticate", [](auto& s) { s.authenticate = true; }, true},
      {"authPassword", [](auto& s) { s.authPassword = "x"; }, true},
      {"portBuffer", [](auto& s) { s.portBuffer = true; }, true},
      {"portBufferMax", [](auto& s) { s.portBufferMax = 10; }, true},
      {"host added", [](auto& s) { s.hosts.push_back({"h2", 7001}); }, true},
      {"host port", [](auto& s) { s.hosts[0].port = 7001; }, true},
      {"host name", [](auto& s) { s.hosts[0].name = "H1"; }, true},
      {"nothing", [](auto&) {}, false},
      {"name", [](auto& s) { s.name = "other"; }, false},
      {"readAccess", [](auto& s) { s.readAccess = 1; }, false},
      {"writeAccess", [](auto& s) { s.writeAccess = 2; }, false},
      {"sendModes", [](auto& s) { s.sendModes = {{2, 100}}; }, false},
      {"maxConnections", [](auto& s) { s.maxConnections = 3; }, false},
      {"baudRate", [](auto& s) { s.baudRate = 115200; }, false},
      {"keepAlive", [](auto& s) { s.keepAlive = true; }, false},
      {"lines", [](auto& s) { s.linesConnected.dtr = false; }, false},
  };
  for (const Case& c : cases) {
    CConnectionSettings next = base;
    c.change(next);
    EXPECT_EQ(server.IsSettingsChanged(next), c.changed) << c.field;
  }
}

TEST_F(ServerConnectionTest, NamesCannotForgeLogLines) {
  CConnectionSettings settings = Settings();
  settings.name = "srv\n01/01/2000 00:00:00  [1] forged\x1b[0m";
  settings.portOpenCondition = true;
  server_ = std::make_shared<CServerConnection>(settings);
  ASSERT_TRUE(server_->Start());
  EXPECT_TRUE(log_.WaitFor("srv01/01/2000 00:00:00  [1] forged[0m: Listening on TCP port " +
                           std::to_string(port_) + " started"));
}

// Four clients write into a port slower than they are: while its write queue is full their
// readers pause, and the port's thread takes their bytes in turns each time it has room. Every
// room goes on where the last one stopped, so the newest client gets its share too.
TEST_F(ServerConnectionTest, ClientsWritingIntoASlowPortTakeTurns) {
  Start(Settings());
  constexpr size_t kWriters = 4;
  std::vector<Platform::SocketPtr> clients;
  for (size_t i = 0; i < kWriters; ++i) clients.push_back(Client(i + 1));
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (size_t i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      const std::vector<uint8_t> block(16 * 1024, static_cast<uint8_t>('a' + i));
      while (!stop.load() &&
             Platform::SendAll(*clients[i], block.data(), block.size(), 10000).sent == block.size()) {
      }
    });
  }
  // The queue fills in whatever order the readers came; the turns are counted after it.
  constexpr size_t kQueueFill = 512 * 1024;
  constexpr size_t kCounted = 2 * 1024 * 1024;
  ASSERT_EQ(pty_.Read(kQueueFill).size(), kQueueFill);
  const std::string counted = pty_.Read(kCounted);
  stop.store(true);
  for (const Platform::SocketPtr& client : clients) client->Shutdown();
  for (std::thread& writer : writers) writer.join();
  ASSERT_EQ(counted.size(), kCounted);
  for (size_t i = 0; i < kWriters; ++i) {
    const auto share = static_cast<size_t>(std::count(counted.begin(), counted.end(), 'a' + i));
    EXPECT_GE(share, kCounted / kWriters / 2) << "client " << i + 1 << " of " << kWriters;
  }
}

}  // namespace
