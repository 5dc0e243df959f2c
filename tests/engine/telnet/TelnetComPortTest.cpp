// The Telnet session on the connection's real port, a pty pair standing in for the serial port:
// what a peer asks for before the port has opened is answered as it will be and is in force once
// the port opens.
#include "engine/telnet/TelnetComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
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
using ConnectionTestKit::Eventually;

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


// Stress of the marks: a client sends data, baud rates and stop sizes while the device takes its
// bytes in random portions and the wait thread, at random, is held where it has found a mark
// reached or has made its changes, until the client has sent more. Every settings message the
// client hears (answer or correction) must name the value it asked for last, the device must end
// with those values, and every byte must reach the device under the settings asked before it.
class MarkStress : public ::testing::Test {
 protected:
  // The session's port, which logs each setting it is asked for in the one log the link writes
  // the session's messages to (both happen under the session's lock, so the log is in its order).
  class LoggingPort : public CTelnetComPort {
   public:
    LoggingPort(MarkStress& test, PortLookup port, DataSink write)
        : CTelnetComPort(std::move(port), std::move(write)), test_(test) {}
    bool SetBaudRate(uint32_t baud) override {
      test_.Log("ask baud " + std::to_string(baud));
      return CTelnetComPort::SetBaudRate(baud);
    }
    bool SetLineControl(const CTelnetLineControl& lc) override {
      test_.Log("ask stop " + std::to_string(lc.stopBits));
      return CTelnetComPort::SetLineControl(lc);
    }

   private:
    MarkStress& test_;
  };
  class LoggingLink : public ITelnetLink {
   public:
    explicit LoggingLink(MarkStress& test) : test_(test) {}
    bool WriteMessage(std::span<const uint8_t> m) override {
      // 255 250 44 101 b b b b 255 240 and 255 250 44 104 v 255 240.
      if (m.size() == 10 && m[3] == 101) {
        test_.Log("told baud " + std::to_string((uint32_t{m[4]} << 24) | (uint32_t{m[5]} << 16) |
                                                (uint32_t{m[6]} << 8) | m[7]));
      } else if (m.size() == 7 && m[3] == 104) {
        test_.Log(std::string("told stop ") + (m[4] == 2 ? "2" : m[4] == 3 ? "1" : "0"));
      }
      return true;
    }

   private:
    MarkStress& test_;
  };

  void SetUp() override {
    port_->SetDeviceOpener([this](const std::string&) {
      Platform::SerialOpen open;
      open.device = std::make_unique<PvxTest::FakeSerialDevice>(line_);
      return open;
    });
    CComPort::Timing timing;
    timing.drainLimitMs = 600000;  // the device always takes its bytes in the end
    port_->SetTiming(timing);
    port_->SetMarkHook([this](CComPort::MarkStep step, uint64_t) { Hold(step); });
    ASSERT_TRUE(port_->OpenByName("COM3"));
    port_->SetOwner(&owner_);
    line_->LimitWrites(0, false);
    ASSERT_TRUE(server_.Start());
    server_.Receive(Bytes{255, 253, 44, 255, 251, 44});
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(holdMutex_);
      done_ = true;
    }
    holdChanged_.notify_all();
    port_->SetOwner(nullptr);
    port_->Close();
  }

  void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.push_back(line);
  }

  // Wait thread: waits at `step` until the client has sent more (bounded): at the step the client
  // armed it for, once the mark is the last one; otherwise now and then.
  void Hold(CComPort::MarkStep step) {
    std::unique_lock<std::mutex> lock(holdMutex_);
    if (done_) return;
    if (armedFor_) {
      if (step != *armedFor_ || port_->PendingMarks() != 1) return;
      armedFor_.reset();
    } else if (std::bernoulli_distribution(0.7)(holdRandom_)) {
      return;
    }
    heldAt_ = step;
    holdChanged_.notify_all();
    holdChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return done_ || !heldAt_; });
    heldAt_.reset();
  }

  // Client: the wait thread holds at `step` of the last mark it comes to.
  void Arm(CComPort::MarkStep step) {
    std::lock_guard<std::mutex> lock(holdMutex_);
    armedFor_ = step;
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(holdMutex_);
    armedFor_.reset();
  }
  // Client: where the wait thread is held now, if it is.
  std::optional<CComPort::MarkStep> HeldAt() {
    std::lock_guard<std::mutex> lock(holdMutex_);
    return heldAt_;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(holdMutex_);
      heldAt_.reset();
    }
    holdChanged_.notify_all();
  }

  std::shared_ptr<PvxTest::FakeSerialLine> line_ = std::make_shared<PvxTest::FakeSerialLine>();
  Common::Ptr<CComPortReal> port_{new CComPortReal};
  LoggingPort telnetPort_{*this, [this] { return port_; },
                          [this](const uint8_t* data, size_t length) { port_->Write(data, length); }};
  LoggingLink link_{*this};
  CTelnetSession server_{ETelnetRole::kServer, telnetPort_, link_};
  ConfirmingOwner owner_{server_};

  std::mutex logMutex_;
  std::vector<std::string> log_;  // guarded by logMutex_

  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  std::mt19937 holdRandom_{61};                   // guarded by holdMutex_
  std::optional<CComPort::MarkStep> heldAt_;      // guarded by holdMutex_
  std::optional<CComPort::MarkStep> armedFor_;    // guarded by holdMutex_
  bool done_ = false;                             // guarded by holdMutex_
};

TEST_F(MarkStress, EveryAnswerNamesWhatHoldsForTheNextData) {
  constexpr uint32_t kBauds[] = {300, 1200, 9600, 19200, 115200};
  std::mt19937 random(2217);
  // The client's stream: each byte with the baud rate and stop bits asked for before it.
  struct Sent {
    char byte;
    uint32_t baud;
    int stop;
  };
  std::vector<Sent> sent;
  uint32_t baud = 9600;
  int stop = 0;
  char next = 'a';
  int heldReached = 0;
  int heldApplied = 0;
  for (int round = 0; round < 400; ++round) {
    // While the wait thread is held at a step, this round's messages arrive there.
    const std::optional<CComPort::MarkStep> held = HeldAt();
    if (held) ++(*held == CComPort::MarkStep::kReached ? heldReached : heldApplied);
    auto sendData = [&] {
      Bytes data(std::uniform_int_distribution<size_t>(1, 8)(random));
      for (uint8_t& b : data) {
        b = static_cast<uint8_t>(next);
        sent.push_back(Sent{next, baud, stop});
        next = next == 'z' ? 'a' : static_cast<char>(next + 1);
      }
      server_.Receive(data);
    };
    auto sendChanges = [&] {
      for (int n = std::uniform_int_distribution<int>(1, 2)(random); n > 0; --n) {
        if (std::bernoulli_distribution(0.5)(random)) {
          baud = kBauds[std::uniform_int_distribution<size_t>(0, std::size(kBauds) - 1)(random)];
          server_.Receive(Sb({1, static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                              static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)}));
        } else {
          stop = std::bernoulli_distribution(0.5)(random) ? 2 : 0;
          server_.Receive(Sb({4, static_cast<uint8_t>(stop == 2 ? 2 : 1)}));
        }
      }
    };
    // Where the thread is held, changes come first: they meet the mark it holds. A round ends with
    // changes, so that a mark is often the last thing queued when the thread comes to it.
    // The round before the device takes all ends with changes behind data it has not taken.
    const bool beforeAll = round % 4 == 2;
    if (beforeAll) line_->LimitWrites(0, false);
    if (held) sendChanges();
    if (beforeAll || std::bernoulli_distribution(0.7)(random)) sendData();
    sendChanges();
    if (held) Release();
    if (!beforeAll && std::bernoulli_distribution(0.6)(random)) {
      line_->AddRoom(std::uniform_int_distribution<size_t>(0, 24)(random));
    }
    // Every fourth round the device takes all it was given, and the client waits for the wait
    // thread to stop at a step of the last mark (by turns where it found it reached and where it
    // has made its changes), or for no mark to wait: the next round's changes arrive there.
    if (round % 4 == 3) {
      Arm(round % 8 == 3 ? CComPort::MarkStep::kReached : CComPort::MarkStep::kApplied);
      line_->AddRoom(1000);
      (void)Eventually([&] { return HeldAt() || port_->PendingMarks() == 0; });
      Disarm();
    }
  }
  {
    std::lock_guard<std::mutex> lock(holdMutex_);
    done_ = true;
  }
  holdChanged_.notify_all();
  line_->AddRoom(1 << 20);
  ASSERT_TRUE(Eventually([&] { return port_->PendingMarks() == 0 && port_->QueuedWrites() == 0; }));
  // The clients' last words, and the corrections they bring, are in.
  ASSERT_TRUE(Eventually([&] { return line_->baud() == baud && line_->lineControl().stopBits == stop; }))
      << line_->baud() << " " << int{line_->lineControl().stopBits};
  EXPECT_GT(heldReached, 0);
  EXPECT_GT(heldApplied, 0);

  // Every settings message names the value asked for last, when it was sent.
  std::vector<std::string> log;
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    log = log_;
  }
  std::string askedBaud = "9600";
  std::string askedStop = "0";
  std::vector<std::string> wrong;
  for (size_t i = 0; i < log.size(); ++i) {
    const std::string& line = log[i];
    const std::string value = line.substr(line.rfind(' ') + 1);
    if (line.starts_with("ask baud")) askedBaud = value;
    if (line.starts_with("ask stop")) askedStop = value;
    if ((line.starts_with("told baud") && value != askedBaud) ||
        (line.starts_with("told stop") && value != askedStop)) {
      wrong.push_back(std::to_string(i) + ": " + line + " (asked " +
                      (line.starts_with("told baud") ? askedBaud : askedStop) + ")");
    }
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});

  // Every byte went under the settings asked for before it.
  std::vector<Sent> written;
  uint32_t deviceBaud = 9600;
  int deviceStop = 0;
  const std::string transcript = line_->Transcript();
  for (size_t i = 0; i < transcript.size(); ++i) {
    if (transcript[i] != '[') {
      written.push_back(Sent{transcript[i], deviceBaud, deviceStop});
      continue;
    }
    const size_t end = transcript.find(']', i);
    const std::string change = transcript.substr(i + 1, end - i - 1);
    if (change.starts_with("baud ")) deviceBaud = static_cast<uint32_t>(std::stoul(change.substr(5)));
    if (change.starts_with("lc ")) deviceStop = change[3] - '0';
    i = end;
  }
  ASSERT_EQ(written.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(written[i].byte, sent[i].byte) << i;
    ASSERT_EQ(written[i].baud, sent[i].baud) << "byte " << i;
    ASSERT_EQ(written[i].stop, sent[i].stop) << "byte " << i;
  }
}

}  // namespace
