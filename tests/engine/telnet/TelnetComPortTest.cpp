// The Telnet session on the connection's real port, a pty pair standing in for the serial port:
// what a peer asks for before the port has opened is answered as it will be and is in force once
// the port opens.
#include "engine/telnet/TelnetComPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../ConnectionTestKit.h"
#include "TelnetTestPeers.h"
#include "engine/telnet/TelnetSession.h"
#include "support/FakeSerialDevice.h"
#include "support/PtyPair.h"
#include "support/RecordingPortOwner.h"
#include "support/TempFolder.h"

namespace {

using Lines = std::vector<std::string>;
using PvxTest::PtyPair;
using PvxTest::TempFolder;

const char* const kConnectionText = "9600,N,8,1";

class TelnetComPortPty : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.UseForLocations();
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(pty_.Link(dir_ / "dev", "COM7"));
    NewPort();
  }
  void TearDown() override { port_->StopOpenThread(); }

  // A port of the connection that is not open yet, with the connection's settings stored.
  void NewPort() {
    if (port_) port_->StopOpenThread();
    port_ = Common::Ptr<CComPortReal>(new CComPortReal);
    CComPort::Timing timing;
    timing.openPauseMs = 0;
    port_->SetTiming(timing);
    port_->SetName("COM7");
    EXPECT_FALSE(port_->SetComSettingsText(kConnectionText));  // stored, not applied: not open
    EXPECT_FALSE(port_->IsOpen());
  }

  // A server session whose peer has agreed to the COM-port option.
  std::unique_ptr<CTelnetSession> Server(bool dynamic) {
    auto session = std::make_unique<CTelnetSession>(ETelnetRole::kServer, telnetPort_, link_);
    CTelnetFlags flags;
    flags.dynamic = dynamic;
    session->SetFlags(flags);
    EXPECT_TRUE(session->Start());
    session->Receive(Bytes{255, 253, 44, 255, 251, 44});
    EXPECT_TRUE(session->ComPortEnabled());
    link_.Take();
    return session;
  }

  bool SttyHas(const std::string& flag) const {
    std::string stty = pty_.Stty();
    for (char& c : stty) {
      if (c == '\n') c = ' ';
    }
    return (" " + stty + " ").find(" " + flag + " ") != std::string::npos;
  }

  TempFolder dir_;
  PtyPair pty_;
  Common::Ptr<CComPortReal> port_;
  CTelnetComPort telnetPort_{[this] { return port_; }, [](const uint8_t*, size_t) {}};
  RecordingLink link_;
};

// 57600 baud, 7 data bits, even parity, two stop bits, hardware flow control.
const Bytes kRequests = Cat({Sb({1, 0, 0, 225, 0}), Sb({2, 7}), Sb({3, 3}), Sb({4, 2}), Sb({5, 3})});
// The same settings asked for as queries.
const Bytes kQueries = Cat({Sb({1, 0, 0, 0, 0}), Sb({2, 0}), Sb({3, 0}), Sb({4, 0}), Sb({5, 0})});

TEST_F(TelnetComPortPty, SettingsAskedForBeforeTheOpenAreAnsweredAndInForceOnceOpen) {
  struct Case {
    const char* what;
    bool dynamic;
    Bytes received;
    Lines answers;
    std::string settings;  // the settings text once the port has opened
    std::vector<std::string> stty;
    Lines queried;  // the answers to queries once it has
  };
  const Lines asked{"255 250 44 101 0 0 225 0 255 240", "255 250 44 102 7 255 240",
                    "255 250 44 103 3 255 240", "255 250 44 104 2 255 240",
                    "255 250 44 105 3 255 240"};
  const Lines stored{"255 250 44 101 0 0 37 128 255 240", "255 250 44 102 8 255 240",
                     "255 250 44 103 1 255 240", "255 250 44 104 1 255 240",
                     "255 250 44 105 1 255 240"};
  // A pty keeps 8 data bits and no parity: once open, the port says so.
  const Lines taken{"255 250 44 101 0 0 225 0 255 240", "255 250 44 102 8 255 240",
                    "255 250 44 103 1 255 240", "255 250 44 104 2 255 240",
                    "255 250 44 105 3 255 240"};
  const Case cases[] = {
      {"requests", true, kRequests, asked, "57600,N,8,2,P", {"speed 57600 baud;", "cstopb", "crtscts"},
       taken},
      {"requests without dynamic control", false, kRequests, stored, kConnectionText,
       {"speed 9600 baud;", "-cstopb", "-crtscts"}, stored},
      {"queries", true, kQueries, stored, kConnectionText, {"speed 9600 baud;", "-cstopb"}, stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewPort();
    auto server = Server(c.dynamic);
    server->Receive(c.received);
    EXPECT_EQ(link_.Take(), c.answers);

    ASSERT_EQ(port_->OpenNow(), CComPortReal::OpenNowResult::kOpen);
    EXPECT_EQ(port_->GetCurrentSettingsText(), c.settings);
    for (const std::string& flag : c.stty) EXPECT_TRUE(SttyHas(flag)) << flag << "\n" << pty_.Stty();
    // Open, the port answers a query with what it has.
    server->Receive(kQueries);
    EXPECT_EQ(link_.Take(), c.queried);
  }
}

TEST_F(TelnetComPortPty, APeersSettingsOutliveAReopenUntilTheConnectionsOwnChange) {
  auto server = Server(true);
  server->Receive(Sb({1, 0, 0, 225, 0}));
  EXPECT_EQ(link_.Take(), (Lines{"255 250 44 101 0 0 225 0 255 240"}));
  ASSERT_EQ(port_->OpenNow(), CComPortReal::OpenNowResult::kOpen);
  EXPECT_EQ(port_->GetCurrentSettingsText(), "57600,N,8,1");

  // Saving the same connection settings again, and a close and open, keep the peer's rate.
  EXPECT_TRUE(port_->SetComSettingsText(kConnectionText));
  EXPECT_EQ(port_->GetCurrentSettingsText(), "57600,N,8,1");
  ASSERT_TRUE(port_->Close());
  ASSERT_TRUE(port_->Open());
  EXPECT_EQ(port_->GetCurrentSettingsText(), "57600,N,8,1");
  EXPECT_TRUE(SttyHas("speed 57600 baud;")) << pty_.Stty();

  // New settings of the connection are newer than the peer's, open or closed.
  EXPECT_TRUE(port_->SetComSettingsText("19200,O,7,1"));
  EXPECT_EQ(port_->GetCurrentSettingsText(), "19200,N,8,1");  // a pty keeps 8 bits, no parity
  ASSERT_TRUE(port_->Close());
  server->Receive(Sb({2, 6}));
  EXPECT_FALSE(port_->SetComSettingsText("4800,N,8,1"));  // closed: stored for the open
  server->Receive(Sb({1, 0, 0, 0, 0}));
  EXPECT_EQ(link_.Take(), (Lines{"255 250 44 102 6 255 240", "255 250 44 101 0 0 18 192 255 240"}));
  ASSERT_TRUE(port_->Open());
  EXPECT_EQ(port_->GetCurrentSettingsText(), "4800,N,8,1");
}

// A port owner that tells the session what the Telnet protocols tell it: requests that waited for
// their data are in force.
class ConfirmingOwner : public PvxTest::RecordingPortOwner {
 public:
  explicit ConfirmingOwner(CTelnetSession& session) : session_(session) {}
  void OnRequestsApplied(CComPort& port) override {
    session_.ConfirmSettings();
    RecordingPortOwner::OnRequestsApplied(port);  // once the client has heard it
  }

 private:
  CTelnetSession& session_;
};

// A server session on an open port over a fake device, whose client has agreed to the option.
class TelnetComPortFake : public ::testing::Test {
 protected:
  void SetUp() override {
    port_->SetDeviceOpener([this](const std::string&) {
      Platform::SerialOpen open;
      open.device = std::make_unique<PvxTest::FakeSerialDevice>(line_);
      return open;
    });
    ASSERT_TRUE(port_->OpenByName("COM3"));
    port_->SetOwner(&owner_);
    ASSERT_TRUE(server_.Start());
    server_.Receive(Bytes{255, 253, 44, 255, 251, 44});
    link_.Take();
  }
  void TearDown() override {
    port_->SetOwner(nullptr);
    port_->Close();
  }

  std::shared_ptr<PvxTest::FakeSerialLine> line_ = std::make_shared<PvxTest::FakeSerialLine>();
  Common::Ptr<CComPortReal> port_{new CComPortReal};
  CTelnetComPort telnetPort_{[this] { return port_; },
                             [this](const uint8_t* data, size_t length) { port_->Write(data, length); }};
  RecordingLink link_;
  CTelnetSession server_{ETelnetRole::kServer, telnetPort_, link_};
  ConfirmingOwner owner_{server_};
};

// The peer's data that a stopped device has not taken yet is the transmit buffer a purge empties;
// a purge of the receive buffer leaves it, and both are answered at once.
TEST_F(TelnetComPortFake, APurgeOfTheTransmitBufferDropsWhatTheDeviceHasNotTaken) {
  line_->LimitWrites(0, false);  // the device takes nothing for now
  server_.Receive(Cat({Bytes{'o', 'l', 'd'}, Sb({12, 1})}));
  EXPECT_EQ(link_.Take(), (Lines{"255 250 44 112 1 255 240"}));
  EXPECT_EQ(port_->QueuedWrites(), 3u);
  server_.Receive(Cat({Sb({12, 2}), Bytes{'n', 'e', 'w'}}));
  EXPECT_EQ(link_.Take(), (Lines{"255 250 44 112 2 255 240"}));
  line_->AddRoom(100);
  EXPECT_TRUE(ConnectionTestKit::Eventually([&] { return port_->QueuedWrites() == 0; }));
  EXPECT_EQ(line_->Written(), "new");
}

// What a client sends behind data that a stopped device has not taken is answered at once with
// the values that will hold, and carried out between the bytes in the order sent; where the
// device keeps another value, the client hears it once it is in force, and later queries say it.
TEST_F(TelnetComPortFake, RequestsBehindDataAreAnsweredAtOnceAndCarriedOutInOrder) {
  line_->RefuseWordLength(7);
  line_->LimitWrites(0, false);
  server_.Receive(Cat({Bytes{'a', 'b'}, Sb({1, 0, 0, 1, 44}), Bytes{'c'}, Sb({2, 7}), Sb({5, 9}),
                       Sb({4, 2}), Sb({5, 3}), Bytes{'d'}, Sb({2, 0})}));
  EXPECT_EQ(link_.Take(), (Lines{"255 250 44 101 0 0 1 44 255 240", "255 250 44 102 7 255 240",
                                 "255 250 44 105 9 255 240", "255 250 44 104 2 255 240",
                                 "255 250 44 105 3 255 240", "255 250 44 102 7 255 240"}));
  EXPECT_EQ(line_->Transcript(), "");

  line_->AddRoom(100);
  ASSERT_TRUE(owner_.WaitEvent("applied", 2));
  EXPECT_EQ(link_.Take(), (Lines{"255 250 44 102 8 255 240"}));
  const std::string transcript = "ab[baud 300]c[lc 0,0,8][D0][lc 2,0,8][hf 26/128]d";
  EXPECT_TRUE(ConnectionTestKit::Eventually([&] { return line_->Transcript() == transcript; }))
      << line_->Transcript();
  server_.Receive(Cat({Sb({2, 0}), Sb({4, 0}), Sb({1, 0, 0, 0, 0})}));
  EXPECT_EQ(link_.Take(), (Lines{"255 250 44 102 8 255 240", "255 250 44 104 2 255 240",
                                 "255 250 44 101 0 0 1 44 255 240"}));
}

}  // namespace
