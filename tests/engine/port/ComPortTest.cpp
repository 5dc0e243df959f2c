// The port's wait thread, event dispatch, writes and owner handling, over the fake device.
#include "engine/port/ComPortReal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../ConnectionTestKit.h"
#include "support/CapturedLog.h"
#include "support/FakeSerialDevice.h"
#include "support/RecordingPortOwner.h"

namespace {

using ConnectionTestKit::Eventually;
using PvxTest::FakeSerialDevice;
using PvxTest::FakeSerialLine;
using PvxTest::RecordingPortOwner;
using Strings = std::vector<std::string>;

class ComPortFake : public ::testing::Test {
 protected:
  void SetUp() override { NewPort(); }
  // A fresh port on a fresh line (the test's first is made by SetUp).
  void NewPort() {
    if (port_) {
      port_->SetOwner(nullptr);
      port_->Close();
    }
    line_ = std::make_shared<FakeSerialLine>();
    port_ = Common::Ptr<CComPortReal>(new CComPortReal);
    port_->SetDeviceOpener([this](const std::string&) {
      Platform::SerialOpen open;
      open.device = std::make_unique<FakeSerialDevice>(line_);
      return open;
    });
    CComPort::Timing timing;
    timing.openPauseMs = 0;
    port_->SetTiming(timing);
    port_->SetOwner(&owner_);
  }
  void TearDown() override {
    port_->SetOwner(nullptr);
    port_->Close();
  }

  // Before the open: the queue's limit is taken when the port opens.
  void SetQueueLimit(size_t bytes) {
    CComPort::Timing timing = port_->GetTiming();
    timing.writeQueueLimit = bytes;
    port_->SetTiming(timing);
  }

  std::shared_ptr<FakeSerialLine> line_;
  RecordingPortOwner owner_;
  Common::Ptr<CComPortReal> port_;
};

TEST_F(ComPortFake, ModemLinesAndBreaksReachTheOwner) {
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->SetModemStatus(Platform::kMsCtsOn);
  ASSERT_TRUE(owner_.WaitEvent("cts:1"));
  line_->SetModemStatus(Platform::kMsCtsOn | Platform::kMsRlsdOn | Platform::kMsDsrOn);
  ASSERT_TRUE(owner_.WaitEvent("dcd:1"));
  line_->Break();
  ASSERT_TRUE(owner_.WaitEvent("break"));
  line_->SetModemStatus(Platform::kMsRingOn);
  ASSERT_TRUE(owner_.WaitEvent("ring:1"));
  EXPECT_EQ(owner_.Events(),
            (Strings{"cts:1", "dsr:1", "dcd:1", "break", "cts:0", "dsr:0", "dcd:0", "ring:1"}));
}

TEST_F(ComPortFake, EventsOfOneWaitAreHandledLowestBitFirst) {
  CComPort::Timing timing = port_->GetTiming();
  timing.linePollMs = -1;  // the wait thread wakes only for the device
  port_->SetTiming(timing);
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->ReceiveAll("ab", Platform::kMsRingOn | Platform::kMsCtsOn);
  ASSERT_TRUE(owner_.WaitEvent("ring:1"));
  EXPECT_EQ(owner_.Events(), (Strings{"data", "cts:1", "break", "ring:1"}));
  EXPECT_EQ(owner_.Data(), "ab");
}

TEST_F(ComPortFake, UnplugIsReportedOnceAsALoss) {
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->Unplug();
  ASSERT_TRUE(owner_.WaitEvent("lost"));
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_EQ(owner_.Events(), (Strings{"lost"}));  // not also "closed"
  EXPECT_EQ(port_->GetCurrentSettingsText(), "");
}

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

TEST_F(ComPortFake, WritesAreTakenWholeAndGoOutInOrderAsTheDeviceMakesRoom) {
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(4, false);
  // Taken whole without waiting: what the device took went at once, the rest waits in order.
  EXPECT_EQ(port_->Write(Bytes("0123456789"), 10), 10u);
  EXPECT_EQ(port_->Write(Bytes("abc"), 3), 3u);
  EXPECT_EQ(line_->Written(), "0123");
  EXPECT_EQ(port_->QueuedWrites(), 9u);
  EXPECT_EQ(port_->BytesWritten(), 4u);  // what the device took, not what was queued
  line_->AddRoom(5);
  ASSERT_TRUE(Eventually([&] { return line_->Written() == "012345678"; }));
  line_->AddRoom(100);
  ASSERT_TRUE(Eventually([&] { return port_->QueuedWrites() == 0; }));
  EXPECT_EQ(port_->Write(Bytes("!"), 1), 1u);
  EXPECT_EQ(line_->Written(), "0123456789abc!");
  EXPECT_EQ(port_->BytesWritten(), 14u);
}

TEST_F(ComPortFake, AFullQueueBlocksWritersUntilHalfOfItHasGone) {
  SetQueueLimit(16);
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(0, false);
  const std::string ten = "0123456789";
  port_->Write(Bytes(ten), 10);
  EXPECT_FALSE(port_->WriteBlocked());
  port_->Write(Bytes(ten), 10);  // passes the limit: taken all the same
  EXPECT_TRUE(port_->WriteBlocked());
  EXPECT_EQ(port_->QueuedWrites(), 20u);
  line_->AddRoom(11);  // 9 left: more than half the limit
  ASSERT_TRUE(Eventually([&] { return port_->QueuedWrites() == 9; }));
  EXPECT_TRUE(port_->WriteBlocked());
  line_->AddRoom(1);  // 8 left: half
  ASSERT_TRUE(owner_.WaitEvent("room"));
  EXPECT_FALSE(port_->WriteBlocked());
  line_->AddRoom(100);
  ASSERT_TRUE(Eventually([&] { return port_->QueuedWrites() == 0; }));
  EXPECT_EQ(line_->Written(), ten + ten);
  EXPECT_EQ(owner_.Events(), (Strings{"room"}));  // once
}

TEST_F(ComPortFake, APurgeEmptiesTheQueueAndLetsBlockedWritersGoOn) {
  SetQueueLimit(8);
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(0, false);
  port_->Write(Bytes("purged"), 6);
  port_->Write(Bytes("purged"), 6);
  ASSERT_TRUE(port_->WriteBlocked());
  port_->PurgeWrites();
  EXPECT_FALSE(port_->WriteBlocked());
  EXPECT_EQ(port_->QueuedWrites(), 0u);
  ASSERT_TRUE(owner_.WaitEvent("room"));  // from the wait thread, as ever
  line_->AddRoom(100);
  port_->Write(Bytes("after"), 5);
  EXPECT_EQ(line_->Written(), "after");
}

TEST_F(ComPortFake, QueuedBytesOfAClosedPortAreKeptAheadOfLaterOnesAndAFailedDeviceIsLost) {
  port_->SetLimit(100);  // the port buffer is on
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(0, false);
  port_->Write(Bytes("queued "), 7);
  ASSERT_TRUE(port_->Close());
  EXPECT_EQ(port_->Write(Bytes("closed "), 7), 0u);  // kept behind the queued bytes
  line_->AddRoom(100);
  ASSERT_TRUE(port_->Open());
  port_->Write(Bytes("open"), 4);  // behind what the open took from the cache
  ASSERT_TRUE(Eventually([&] { return line_->Written() == "queued closed open"; }))
      << line_->Written();

  // A device whose write fails has gone: the wait thread reports the loss, and what it could not
  // take is kept as for a closed port.
  line_->LimitWrites(0, true);
  port_->Write(Bytes("lost"), 4);
  ASSERT_TRUE(owner_.WaitEvent("lost"));
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_EQ(port_->Take(), (std::vector<uint8_t>{'l', 'o', 's', 't'}));
}

// A device write under way (the fake holds it) while other threads write, close and purge: writers
// queue behind it at once, a close waits for it and keeps what the device did not take ahead of
// the queued bytes, a purge drops them.
TEST_F(ComPortFake, WritersQueueBehindADeviceWriteUnderWayWithoutWaitingForIt) {
  struct Case {
    bool purge;
    std::string kept;
  };
  port_->SetLimit(100);  // the port buffer is on: a close keeps the unwritten bytes
  for (const Case& c : {Case{false, "st second "}, Case{true, ""}}) {
    SCOPED_TRACE(c.purge ? "purge" : "close");
    line_ = std::make_shared<FakeSerialLine>();
    ASSERT_TRUE(port_->Open());
    line_->LimitWrites(3, false);
    line_->HoldNextWrite();
    auto first = std::async(std::launch::async, [&] { return port_->Write(Bytes("first "), 6); });
    ASSERT_TRUE(line_->WaitWriteHeld());
    auto second = std::async(std::launch::async, [&] { return port_->Write(Bytes("second "), 7); });
    const bool prompt = second.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    auto ended = std::async(std::launch::async, [&] {
      if (c.purge) {
        port_->PurgeWrites();
        return true;
      }
      return port_->Close();
    });
    line_->ReleaseWrite();
    EXPECT_TRUE(prompt);
    EXPECT_EQ(first.get(), 6u);
    EXPECT_EQ(second.get(), 7u);
    ASSERT_TRUE(ended.get());
    EXPECT_EQ(line_->Written(), "fir");
    if (c.purge) {
      EXPECT_EQ(port_->QueuedWrites(), 0u);
      ASSERT_TRUE(port_->Close());
    }
    const std::vector<uint8_t> kept = port_->Take();
    EXPECT_EQ(std::string(kept.begin(), kept.end()), c.kept);
  }
}

// An owner with no room for port data until the test gives it some: until then it leaves the
// bytes in the port.
class HoldingOwner : public RecordingPortOwner {
 public:
  std::atomic<bool> room{false};
  std::atomic<int> offers{0};
  void OnPortData(CComPort& port, size_t count) override {
    offers.fetch_add(1);
    if (room.load()) RecordingPortOwner::OnPortData(port, count);
  }
};

// The port with a HoldingOwner.
class ComPortHolding : public ComPortFake {
 protected:
  void SetUp() override {
    ComPortFake::SetUp();
    port_->SetOwner(&holder_);  // let go of in TearDown, before the holder goes
  }
  // Has the open port's device receive more than the port keeps: the bytes, once the port has
  // read what it keeps (kReceiveLimit of them), the rest waiting in the device.
  std::string FillReceived() {
    std::string bytes(CComPort::kReceiveLimit + 5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    line_->Receive(bytes);
    EXPECT_TRUE(Eventually([&] { return port_->GetInQueue() == CComPort::kReceiveLimit; }));
    return bytes;
  }

  HoldingOwner holder_;
};

TEST_F(ComPortHolding, BytesTheOwnerLeftAreOfferedAgainWhenItAsksAndNeverOnATimer) {
  CComPort::Timing timing = port_->GetTiming();
  timing.linePollMs = 1;  // the modem lines are looked at every millisecond
  port_->SetTiming(timing);
  ASSERT_TRUE(port_->OpenByName("COM3"));
  // The device is read until the port's buffer is full, and then left alone.
  const std::string bytes = FillReceived();
  ASSERT_EQ(port_->GetInQueue(), CComPort::kReceiveLimit);
  line_->SetModemStatus(Platform::kMsCtsOn);
  ASSERT_TRUE(holder_.WaitEvent("cts:1"));
  // Many passes of the wait thread later, none of them offered the bytes again.
  const int offered = holder_.offers.load();
  for (int i = 1; i <= 10; ++i) {
    line_->SetModemStatus(0);
    ASSERT_TRUE(holder_.WaitEvent("cts:0", i));
    line_->SetModemStatus(Platform::kMsCtsOn);
    ASSERT_TRUE(holder_.WaitEvent("cts:1", i + 1));
  }
  EXPECT_EQ(holder_.offers.load(), offered);
  EXPECT_EQ(holder_.Data(), "");
  // Asked, the port offers them at once, and reads the device on.
  holder_.room = true;
  port_->OfferReceived();
  EXPECT_TRUE(holder_.WaitData(bytes.size()));
  EXPECT_TRUE(holder_.Data() == bytes);
}

// A stop of the service: once StopReading has returned the device is read no more, while what
// the port read before is still offered to the owner and the write queue still goes out.
TEST_F(ComPortHolding, AfterStopReadingWhatWasReadIsOfferedAndWritesGoOutButTheDeviceIsLeftAlone) {
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(0, false);
  const std::string bytes = FillReceived();
  port_->Write(Bytes("queued"), 6);
  port_->StopReading();
  EXPECT_EQ(port_->UnsentWrites(), 6u);

  holder_.room = true;
  port_->OfferReceived();
  ASSERT_TRUE(holder_.WaitData(CComPort::kReceiveLimit));
  line_->AddRoom(100);
  ASSERT_TRUE(Eventually([&] { return port_->UnsentWrites() == 0; }));
  EXPECT_EQ(line_->Written(), "queued");
  // Many passes of the wait thread later, the 5000 bytes the device holds are still there.
  for (int i = 1; i <= 10; ++i) {
    line_->SetModemStatus(i % 2 != 0 ? Platform::kMsCtsOn : 0);
    ASSERT_TRUE(holder_.WaitEvent(i % 2 != 0 ? "cts:1" : "cts:0", (i + 1) / 2));
  }
  EXPECT_TRUE(holder_.Data() == bytes.substr(0, CComPort::kReceiveLimit));
  EXPECT_EQ(port_->GetInQueue(), 0u);
}

TEST_F(ComPortFake, CloseFromAHandlerAndNoHandlerAfterClose) {
  owner_.SetReact([](CComPort& port, const std::string& event) {
    if (event == "data") port.Close();
  });
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->Receive("x");
  ASSERT_TRUE(owner_.WaitEvent("opened:0"));
  EXPECT_EQ(owner_.Events(), (Strings{"data", "opened:0"}));
  // Opened again and closed from the test thread: nothing reaches the owner afterwards.
  owner_.SetReact(nullptr);
  ASSERT_TRUE(port_->Open());
  ASSERT_TRUE(port_->Close());
  const size_t seen = owner_.Events().size();
  line_->SetModemStatus(Platform::kMsCtsOn);
  line_->Receive("y");
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_EQ(owner_.Events().size(), seen);
}

TEST_F(ComPortFake, ClearingTheOwnerWaitsForARunningHandler) {
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> goFuture = go.get_future().share();
  std::mutex orderMutex;
  Strings order;
  owner_.SetReact([&](CComPort&, const std::string& event) {
    if (event != "break") return;
    entered.set_value();
    goFuture.wait();
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back("handler done");
  });
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->Break();
  entered.get_future().wait();
  auto clearing = std::async(std::launch::async, [&] {
    port_->SetOwner(nullptr);
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back("owner cleared");
  });
  go.set_value();
  clearing.wait();
  EXPECT_EQ(order, (Strings{"handler done", "owner cleared"}));
}

// A peer's changes sent behind its data (settings, a line, the connection's own settings text in
// between) meet the device in the order of the bytes around them, however many wait; until then
// the port answers for them with the values that will hold.
TEST_F(ComPortFake, PeerRequestsTakeEffectBetweenTheBytesSentAroundThem) {
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(2, false);
  port_->Write(Bytes("aaaa"), 4);
  EXPECT_TRUE(port_->RequestBaudRate(300));
  port_->Write(Bytes("bbbb"), 4);
  port_->RequestInOrder([](CComPortReal& p) { p.SetDtr(false); });
  EXPECT_TRUE(port_->RequestLineControl({2, 0, 8}));
  EXPECT_TRUE(port_->RequestBaudRate(1200));
  port_->Write(Bytes("cc"), 2);
  EXPECT_EQ(line_->Transcript(), "aa");
  EXPECT_EQ(port_->PendingMarks(), 2u);
  EXPECT_EQ(port_->GetBaudRate(), 9600u);
  EXPECT_EQ(port_->PlannedBaudRate(), 1200u);
  EXPECT_EQ(port_->PlannedLineControl(), (Platform::SerialLineControl{2, 0, 8}));
  // The connection's settings saved again in between put none of them in force early.
  port_->SetComSettingsText(port_->GetComSettingsText());

  line_->AddRoom(100);
  ASSERT_TRUE(Eventually([&] { return port_->QueuedWrites() == 0 && port_->PendingMarks() == 0; }));
  EXPECT_EQ(line_->Transcript(), "aaaa[baud 300]bbbb[D0][lc 2,0,8][baud 1200]cc");
  ASSERT_TRUE(owner_.WaitEvent("applied", 2));
  EXPECT_EQ(port_->GetBaudRate(), 1200u);
  // With nothing queued a request takes effect at once.
  EXPECT_TRUE(port_->RequestBaudRate(2400));
  EXPECT_EQ(port_->GetBaudRate(), 2400u);
}

// The connection's own line levels (a peer connecting or leaving) come at once, as ever, unless a
// peer's line changes still wait: then after them, so that an older one does not undo them.
TEST_F(ComPortFake, TheConnectionsLineLevelsComeAfterAPeersWaitingChanges) {
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(0, false);
  port_->Write(Bytes("data"), 4);
  port_->AfterRequests([](CComPortReal& p) { p.SetDtr(false); });
  EXPECT_EQ(line_->Transcript(), "[D0]");
  port_->RequestInOrder([](CComPortReal& p) { p.SetDtr(true); });
  port_->AfterRequests([](CComPortReal& p) { p.SetDtr(false); });
  line_->AddRoom(100);
  ASSERT_TRUE(Eventually([&] { return line_->Transcript() == "[D0]data[D1][D0]"; }))
      << line_->Transcript();
}

// Changes a peer sends behind bytes the device has not taken count in the queue's limit, so that a
// peer that sends nothing else is slowed as one that sends data; the room comes once they are made.
TEST_F(ComPortFake, ChangesWaitingBehindBytesFillTheQueueAsBytesDo) {
  SetQueueLimit(4 * CComPort::kChangeWeight);
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(0, false);
  port_->Write(Bytes("x"), 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(port_->WriteBlocked()) << i;
    port_->RequestInOrder([i](CComPortReal& p) { p.SetDtr(i % 2 == 0); });
  }
  EXPECT_TRUE(port_->WriteBlocked());
  EXPECT_EQ(port_->QueuedWrites(), 1 + 4 * CComPort::kChangeWeight);
  line_->AddRoom(100);
  ASSERT_TRUE(owner_.WaitEvent("room"));
  EXPECT_FALSE(port_->WriteBlocked());
  EXPECT_EQ(port_->QueuedWrites(), 0u);
  EXPECT_EQ(line_->Transcript(), "x[D1][D0][D1][D0]");
}

// A mark waits for the device to send what it has taken (as a drain does), looking again while
// the wait thread goes on serving the port, and waits no longer than the drain limit.
TEST_F(ComPortFake, ARequestWaitsForTheDeviceToSendWhatItHoldsUpToTheDrainLimit) {
  for (const bool sent : {true, false}) {
    SCOPED_TRACE(sent ? "the device sends" : "the device holds on");
    NewPort();
    CComPort::Timing timing = port_->GetTiming();
    timing.drainLimitMs = sent ? 60000 : 20;
    port_->SetTiming(timing);
    ASSERT_TRUE(port_->OpenByName("COM3"));
    line_->SetUnsent(10);
    EXPECT_TRUE(port_->RequestBaudRate(300));
    port_->Write(Bytes("after"), 5);
    if (sent) {
      const int asked = line_->UnsentAsked();
      ASSERT_TRUE(Eventually([&] { return line_->UnsentAsked() > asked + 3; }));
      line_->Receive("in");  // the port still reads its device meanwhile
      ASSERT_TRUE(owner_.WaitData(2));
      EXPECT_EQ(line_->Transcript(), "");
      line_->SetUnsent(0);
    }
    ASSERT_TRUE(Eventually([&] { return line_->Transcript() == "[baud 300]after"; }))
        << line_->Transcript();
  }
}

// The same bound holds for bytes that have not reached the device at all (its flow control stops
// our writes): the change waits no longer than that while none of them moves on, and they still
// go out ahead of the bytes sent after it.
TEST_F(ComPortFake, ARequestBehindBytesTheDeviceDoesNotTakeWaitsUpToTheSameLimit) {
  CComPort::Timing timing = port_->GetTiming();
  timing.drainLimitMs = 20;
  port_->SetTiming(timing);
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(0, false);
  port_->Write(Bytes("before"), 6);
  EXPECT_TRUE(port_->RequestBaudRate(300));
  port_->Write(Bytes("after"), 5);
  ASSERT_TRUE(Eventually([&] { return line_->Transcript() == "[baud 300]"; })) << line_->Transcript();
  // The mark is let go just after its change was made.
  EXPECT_TRUE(Eventually([&] { return port_->PendingMarks() == 0; }));
  line_->AddRoom(100);
  ASSERT_TRUE(Eventually([&] { return line_->Transcript() == "[baud 300]beforeafter"; }))
      << line_->Transcript();
}

// A flow control change that lifts a hold on the output (XON/XOFF or the CTS handshake turned off)
// does not wait behind the bytes that hold may be keeping back: it takes effect at once, while the
// other changes keep their place; one that lifts nothing keeps its place too.
TEST_F(ComPortFake, AFlowChangeThatLiftsAHoldTakesEffectAtOnce) {
  struct Case {
    const char* what;
    Platform::SerialHandFlow before;
    Platform::SerialHandFlow asked;
    const char* atOnce;  // the transcript before the device takes the bytes
    const char* after;   // and once it has
  };
  const Case cases[] = {
      {"XON/XOFF off", {1, 0x43, 0, 0}, {1, 0x40, 0, 0}, "[hf 1/67][hf 1/64]", "[hf 1/67][hf 1/64]ab[baud 300]"},
      {"RTS/CTS off", {0x1A, 0x80, 0, 0}, {1, 0x40, 0, 0}, "[hf 26/128][hf 1/64]",
       "[hf 26/128][hf 1/64]ab[baud 300]"},
      {"XON/XOFF on", {1, 0x40, 0, 0}, {1, 0x43, 0, 0}, "[hf 1/64]", "[hf 1/64]ab[baud 300][hf 1/67]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewPort();
    ASSERT_TRUE(port_->OpenByName("COM3"));
    ASSERT_TRUE(port_->SetHandFlow(c.before));
    line_->LimitWrites(0, false);
    port_->Write(Bytes("ab"), 2);
    EXPECT_TRUE(port_->RequestBaudRate(300));
    EXPECT_TRUE(port_->RequestHandFlow(c.asked));
    EXPECT_EQ(line_->Transcript(), c.atOnce);
    EXPECT_EQ(port_->PlannedHandFlow()->flowReplace, c.asked.flowReplace);
    line_->AddRoom(100);
    ASSERT_TRUE(Eventually([&] { return line_->Transcript() == c.after; })) << line_->Transcript();
  }
}

// A purge of the transmit buffer drops the bytes ahead of the waiting requests, which then take
// effect at once; the bytes sent after the purge still wait for them.
TEST_F(ComPortFake, APurgeLetsWaitingRequestsGoAheadOfTheBytesAfterIt) {
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(0, false);
  port_->Write(Bytes("old"), 3);
  EXPECT_TRUE(port_->RequestBaudRate(300));
  port_->Write(Bytes("older"), 5);
  port_->RequestInOrder([](CComPortReal& p) { p.SetRts(false); });
  port_->PurgeWrites();
  port_->Write(Bytes("new"), 3);
  ASSERT_TRUE(Eventually([&] { return port_->PendingMarks() == 0; }));
  line_->AddRoom(100);
  ASSERT_TRUE(Eventually([&] { return port_->QueuedWrites() == 0; }));
  EXPECT_EQ(line_->Transcript(), "[baud 300][R0]new");
}

// A session's end (its last peer left) lets its bytes drain as a tty's close does: they go out
// while they move, the bytes after the end wait until the device has sent them, and what none of
// them has moved on for the drain's bound is thrown away, in the queue or in the device, with one
// log line; the next session's bytes go out then.
TEST_F(ComPortFake, AnEndedSessionsBytesDrainWhileTheyMoveAndTheRestIsThrownAwayAtTheBound) {
  struct Case {
    const char* what;
    bool inDevice;     // the device took them and holds them (else it takes none)
    bool moves;        // they go out within the bound
    const char* sent;  // the transcript at the end
    size_t dropped;
  };
  const Case cases[] = {
      {"held in the queue", false, false, "new", 3},
      {"held by the device", true, false, "oldnew", 3},
      {"sent by the device", true, true, "oldnew", 0},
      {"taken by the device", false, true, "oldnew", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PvxTest::CapturedLog log;
    NewPort();
    CComPort::Timing timing = port_->GetTiming();
    timing.drainLimitMs = c.moves ? 60000 : 30;
    port_->SetTiming(timing);
    ASSERT_TRUE(port_->OpenByName("COM3"));
    if (!c.inDevice) line_->LimitWrites(0, false);
    port_->Write(Bytes("old"), 3);
    if (c.inDevice) line_->SetUnsent(3);
    port_->EndSession();
    port_->Write(Bytes("new"), 3);
    EXPECT_EQ(line_->Transcript(), c.inDevice ? "old" : "");
    if (c.moves) {
      if (c.inDevice) line_->SetUnsent(0);
      if (!c.inDevice) line_->AddRoom(100);
    } else {
      ASSERT_TRUE(log.WaitFor("3 bytes for port COM3 were dropped"));
      line_->AddRoom(100);
    }
    ASSERT_TRUE(Eventually([&] { return line_->Transcript() == c.sent; })) << line_->Transcript();
    EXPECT_EQ(line_->Discarded(), c.inDevice ? c.dropped : 0u);
    EXPECT_EQ(log.Count("were dropped"), c.dropped == 0 ? 0u : 1u);
    EXPECT_TRUE(Eventually([&] { return port_->PendingMarks() == 0; }));
  }
}

// A later session's flow control going off (XON/XOFF, the CTS handshake) takes effect at once, as
// it does within a session, but the bytes of an ended session that the hold kept back are not its
// to let go: they are thrown away first, with one log line, and never reach the device.
TEST_F(ComPortFake, ALaterSessionsFlowGoingOffDoesNotLetAnEndedSessionsHeldBytesGo) {
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "after the session's end" : "in the same session");
    PvxTest::CapturedLog log;
    NewPort();
    ASSERT_TRUE(port_->OpenByName("COM3"));
    ASSERT_TRUE(port_->SetHandFlow({1, 0x43, 0, 0}));
    line_->LimitWrites(0, false);
    port_->Write(Bytes("held"), 4);
    if (ended) port_->EndSession();
    EXPECT_TRUE(port_->RequestHandFlow({1, 0x40, 0, 0}));
    port_->Write(Bytes("new"), 3);
    line_->AddRoom(100);
    const std::string sent = ended ? "[hf 1/67][hf 1/64]new" : "[hf 1/67][hf 1/64]heldnew";
    ASSERT_TRUE(Eventually([&] { return line_->Transcript() == sent; })) << line_->Transcript();
    if (ended) {
      EXPECT_TRUE(log.WaitFor("4 bytes for port COM3 were dropped"));
    }
    EXPECT_EQ(log.Count("were dropped"), ended ? 1u : 0u);
  }
}

// A drain before a close (the port-open condition's, after its last client) waits while the bytes
// move on to the device, however long that takes, and no longer than the bound once they stop:
// what is left then is thrown away with one log line.
TEST_F(ComPortFake, DrainWritesWaitsWhileTheBytesMoveAndNoLongerThanTheBoundOnceTheyStop) {
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "they move" : "they stop");
    PvxTest::CapturedLog log;
    NewPort();
    CComPort::Timing timing = port_->GetTiming();
    timing.drainLimitMs = moves ? 60000 : 30;
    port_->SetTiming(timing);
    ASSERT_TRUE(port_->OpenByName("COM3"));
    line_->LimitWrites(0, false);
    port_->Write(Bytes("abcdef"), 6);
    auto drained = std::async(std::launch::async, [this] { return port_->DrainWrites(); });
    if (moves) {
      for (const char* sent : {"ab", "abcd", "abcdef"}) {
        EXPECT_NE(drained.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << sent;
        line_->AddRoom(2);
        ASSERT_TRUE(Eventually([&] { return line_->Transcript() == sent; })) << line_->Transcript();
      }
    }
    ASSERT_EQ(drained.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(drained.get(), moves ? 0u : 6u);
    EXPECT_EQ(port_->QueuedWrites(), 0u);
    EXPECT_EQ(log.Count("6 bytes for port COM3 were dropped"), moves ? 0u : 1u);
  }
}

// A drain that begins while another thread writes straight to the device (nothing was queued)
// waits for that write, and ends as soon as it has left nothing behind: not at the bound, on a
// device whose wait thread has nothing else to wake for (no modem lines to poll, no input).
TEST_F(ComPortFake, DrainWritesEndsWhenAWriteUnderWayLeavesNothingQueued) {
  CComPort::Timing timing = port_->GetTiming();
  timing.linePollMs = -1;
  timing.drainLimitMs = 60000;
  port_->SetTiming(timing);
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->HoldNextWrite();
  auto written = std::async(std::launch::async, [this] { return port_->Write(Bytes("abc"), 3); });
  ASSERT_TRUE(line_->WaitWriteHeld());
  auto drained = std::async(std::launch::async, [this] { return port_->DrainWrites(); });
  EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  line_->ReleaseWrite();
  EXPECT_EQ(written.get(), 3u);
  const bool ended = drained.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!ended) port_->Close();  // ends the drain, so the test does not wait for the bound
  ASSERT_TRUE(ended);
  EXPECT_EQ(drained.get(), 0u);
  EXPECT_EQ(line_->Written(), "abc");
}

// A close while requests wait: the settings are kept for the next open (with what the connection
// asked for meanwhile), a line change is dropped, and nothing waits on.
TEST_F(ComPortFake, ACloseKeepsTheWaitingSettingsForTheNextOpen) {
  ASSERT_TRUE(port_->OpenByName("COM3"));
  line_->LimitWrites(0, false);
  port_->Write(Bytes("queued"), 6);
  EXPECT_TRUE(port_->RequestBaudRate(300));
  EXPECT_TRUE(port_->RequestLineControl({2, 0, 7}));
  port_->RequestInOrder([](CComPortReal& p) { p.SetDtr(false); });
  ASSERT_TRUE(port_->Close());
  EXPECT_EQ(port_->PendingMarks(), 0u);
  EXPECT_EQ(port_->PlannedBaudRate(), 300u);
  EXPECT_EQ(port_->PlannedLineControl(), (Platform::SerialLineControl{2, 0, 7}));
  line_->AddRoom(100);
  line_->RefuseWordLength(7);
  ASSERT_TRUE(port_->Open());
  // The device takes the rate and the stop bits, and keeps its word length: that is kept.
  EXPECT_EQ(line_->Transcript(), "[baud 300][lc 2,0,8]");
  EXPECT_EQ(port_->GetLineControl(), (Platform::SerialLineControl{2, 0, 8}));
  ASSERT_TRUE(port_->Close());
  EXPECT_EQ(port_->PlannedLineControl(), (Platform::SerialLineControl{2, 0, 8}));
  EXPECT_TRUE(line_->LineLog().empty());
}

TEST_F(ComPortFake, BreakAndLinesAreDrivenOnTheDevice) {
  ASSERT_TRUE(port_->OpenByName("COM3"));
  EXPECT_TRUE(port_->SetBreak(true));
  EXPECT_TRUE(line_->BreakOn());
  EXPECT_TRUE(port_->SetBreak(false));
  EXPECT_FALSE(line_->BreakOn());
  EXPECT_TRUE(port_->SetDtr(true));
  EXPECT_TRUE(port_->SetRts(false));
  EXPECT_EQ(line_->LineLog(), (Strings{"D1", "R0"}));
  port_->Close();
  EXPECT_FALSE(port_->SetBreak(true));
  EXPECT_FALSE(port_->GetLineControl().has_value());
}

}  // namespace
