#include "engine/net/USocketProtocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/Log.h"
#include "../SocketTestKit.h"

namespace {

using SocketTestKit::Record;
using Kind = CUSocket::Kind;

// An owner like the protocols: reads what arrives, closes the socket when told it closed.
class FakeOwner : public CUSocketOwner {
 public:
  Record record;
  std::string received;           // guarded by record
  std::vector<std::string> reports;
  int connected = 0, disconnected = 0, closed = 0, dataCalls = 0;
  uint64_t sentSeenAtConnect = 99, receivedSeenAtConnect = 99;
  bool timeSeenAtConnect = false;
  std::string sendOnConnect;      // sent from OnSocketConnected, as a protocol sends its cache
  std::function<void(CUSocketProtocol&)> onDisconnected;
  std::atomic<bool> detached{false};
  std::atomic<int> callsAfterDetach{0};

  bool OnSocketConnected(CUSocketProtocol& socket) override {
    Count();
    record.Change([&] {
      ++connected;
      sentSeenAtConnect = socket.BytesSent();
      receivedSeenAtConnect = socket.BytesReceived();
      timeSeenAtConnect = socket.ConnectionTime().has_value();
    });
    if (!sendOnConnect.empty()) {
      socket.Send(reinterpret_cast<const uint8_t*>(sendOnConnect.data()),
                  static_cast<int>(sendOnConnect.size()));
    }
    return true;
  }
  void OnSocketDisconnected(CUSocketProtocol& socket) override {
    Count();
    record.Change([&] { ++disconnected; });
    if (onDisconnected) {
      onDisconnected(socket);
    }
  }
  void OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) override {
    Count();
    std::vector<uint8_t> buffer(static_cast<size_t>(count));
    const int n = socket->Recv(buffer.data(), count);
    record.Change([&] {
      ++dataCalls;
      if (n > 0) {
        received.append(reinterpret_cast<const char*>(buffer.data()), n);
      }
    });
  }
  bool OnAccept(CUSocketProtocol&, Platform::SocketPtr, const Platform::SocketAddress&) override {
    return false;
  }
  void OnSocketClosed(CUSocketProtocol& socket) override {
    Count();
    record.Change([&] { ++closed; });
    socket.CloseSockets(true);
  }
  void Report(const std::string& text) override {
    record.Change([&] { reports.push_back(text); });
  }
  void OnSocketRoom(CUSocketProtocol&) override {
    Count();
    record.Change([&] { ++rooms; });
  }
  std::string ConnectionName() const override { return "COM7 link"; }
  int rooms = 0;  // guarded by record

 private:
  void Count() {
    if (detached.load()) {
      callsAfterDetach.fetch_add(1);
    }
  }
};

// A cipher that adds one byte in front of every block and flips a bit in each byte.
class FakeCipher : public CSecurityHooks {
 public:
  bool cipher = true, auth = false, failBegin = false, failAuth = false, failCode = false;
  std::atomic<bool> context{false};
  std::atomic<int> closedContexts{0};

  bool CipherBound() const override { return cipher; }
  bool AuthBound() const override { return auth; }
  bool HasContext() const override { return context.load(); }
  int BeginConnection(int) override {
    context = !failBegin;
    return failBegin ? 1 : 0;
  }
  void CloseConnection(int) override {
    closedContexts.fetch_add(1);
    context = false;
  }
  int PreSendData(const uint8_t* data, int length, uint8_t* out, int& outLength) override {
    if (failCode) return 1;
    if (out != nullptr) {
      out[0] = '#';
      for (int i = 0; i < length; ++i) out[i + 1] = data[i] ^ 0x20;
    }
    outLength = length + 1;
    return 0;
  }
  int PostRecvData(const uint8_t* data, int length, uint8_t* out, int& outLength) override {
    if (failCode || length < 1) return 1;
    if (out != nullptr) {
      for (int i = 1; i < length; ++i) out[i - 1] = data[i] ^ 0x20;
    }
    outLength = length - 1;
    return 0;
  }
  int Authenticate(int) override { return failAuth ? 1 : 0; }
};

// Makes OnConnected reachable, as the outgoing connect path will call it.
class ConnectableSocket : public CUSocketProtocol {
 public:
  using CUSocketProtocol::CUSocketProtocol;
  using CUSocketProtocol::OnConnected;
};

class USocketProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pair(client_, serverEnd_);
    ASSERT_TRUE(client_ && serverEnd_);
    socket_ = new ConnectableSocket(&owner_, &queue_);
  }
  // A connected pair on loopback: the peer's end and the end a socket attaches.
  static void Pair(Platform::SocketPtr& client, Platform::SocketPtr& serverEnd) {
    client.reset();
    serverEnd.reset();
    Platform::ListenSockets server = Platform::ListenAll(Kind::Tcp, 0, 5);
    ASSERT_TRUE(server.v4);
    auto address = Platform::ResolveAddress(
        "127.0.0.1", Platform::LocalAddress(*server.v4).Port(), 1, true);
    client = Platform::ConnectTcp(*address).socket;
    for (int i = 0; i < 100 && client && !serverEnd; ++i) {
      Platform::PollItem item{server.v4->Fd(), true, false};
      Platform::Poll(std::span(&item, 1), 100);
      serverEnd = Platform::Accept(*server.v4).socket;
    }
  }
  int Send(const std::string& text) {
    return socket_->Send(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<int>(text.size()));
  }
  std::string Taken() {
    const std::vector<uint8_t> bytes = socket_->Take();
    return std::string(bytes.begin(), bytes.end());
  }
  void TearDown() override {
    socket_->CloseSockets(false);
    socket_->DetachOwner();
    EXPECT_EQ(queue_.ArmedCount(), 0u);
  }
  void SendFromClient(const std::string& text) {
    ASSERT_TRUE(SocketTestKit::SendText(*client_, text));
  }

  std::unique_ptr<Timers::CTimerDispatcher> clock_ = Timers::CTimerDispatcher::CreateManual();
  CInactivityQueue queue_{*clock_};
  FakeOwner owner_;
  Platform::SocketPtr client_, serverEnd_;
  boost::intrusive_ptr<ConnectableSocket> socket_;
};

TEST_F(USocketProtocolTest, InactivityBreaksOnlyASilentConnectionOnceWithOneLogLine) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  CLog::Instance().SetLineSink([&](const std::string& line) {
    std::lock_guard<std::mutex> guard(linesMutex);
    if (line.find("Breaking connection") != std::string::npos) lines.push_back(line);
  });
  // Every half period: the peer sends a byte, or takes some of what waits in the send queue (the
  // sender paused, so nothing is sent meanwhile), or nothing happens.
  enum class Traffic { Received, QueueWrittenOut, None };
  struct Case {
    const char* name;
    Traffic traffic;
    int breaks;
  };
  const Case cases[] = {{"received", Traffic::Received, 0},
                        {"queue written out", Traffic::QueueWrittenOut, 0},
                        {"silence", Traffic::None, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    lines.clear();
    owner_.record.Change([&] { owner_.closed = 0; owner_.received.clear(); });
    const int buffer = 32 << 10;  // small kernel buffers: the queue goes out as the peer reads
    ASSERT_EQ(setsockopt(client_->Fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)), 0);
    ASSERT_EQ(setsockopt(serverEnd_->Fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer)), 0);
    ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
    ASSERT_TRUE(socket_->StartReader(true));
    if (c.traffic == Traffic::QueueWrittenOut) {
      const std::string block(size_t{3} << 20, 'q');  // more than 12 reads take
      ASSERT_EQ(socket_->Send(reinterpret_cast<const uint8_t*>(block.data()),
                              static_cast<int>(block.size())),
                static_cast<int>(block.size()));
    }
    socket_->SetInactivityTimeout(10000);
    EXPECT_EQ(queue_.ArmedCount(socket_.get()), 1u);
    for (int half = 1; half <= 12; ++half) {
      if (c.traffic == Traffic::Received) {
        SendFromClient("k");
        ASSERT_TRUE(owner_.record.WaitFor(
            [&] { return owner_.received.size() == static_cast<size_t>(half); }));
      } else if (c.traffic == Traffic::QueueWrittenOut) {
        const uint64_t before = socket_->BytesSent();
        // The peer takes what its buffer holds (its buffer empties, so its window opens), and
        // no more than 128 KiB, so the queue lasts the test.
        Platform::PollItem item{client_->Fd(), true, false};
        ASSERT_EQ(Platform::Poll(std::span(&item, 1), 10000), 1);
        std::vector<uint8_t> chunk(16 << 10);
        for (size_t taken = 0; taken < (size_t{128} << 10);) {
          const Platform::RecvOutcome out = Platform::Receive(*client_, chunk.data(), chunk.size());
          if (out.status != Platform::RecvStatus::Data) break;
          taken += out.bytes;
        }
        const auto deadline = std::chrono::steady_clock::now() + SocketTestKit::kWait;
        while (socket_->BytesSent() == before && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        ASSERT_GT(socket_->BytesSent(), before);
      }
      clock_->Advance(Timers::Millis(5000));
    }
    if (c.traffic == Traffic::QueueWrittenOut) {
      EXPECT_GT(socket_->QueuedBytes(), 0u);  // the sender had nothing to send all along
    }
    EXPECT_EQ(owner_.record.Read([&] { return owner_.closed; }), c.breaks);
    EXPECT_EQ(socket_->IsOpen(), c.breaks == 0);
    std::lock_guard<std::mutex> guard(linesMutex);
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.breaks));
    if (c.breaks != 0) {
      EXPECT_NE(lines[0].find("COM7 link: Breaking connection because incativity timeout has reached"),
                std::string::npos) << lines[0];
    }
    TearDown();
  }
  CLog::Instance().SetLineSink(nullptr);
}

TEST_F(USocketProtocolTest, InactivityTimerFollowsTheTimeoutAndTheClose) {
  socket_->SetInactivityTimeout(10000);  // not open yet: no timer
  EXPECT_EQ(queue_.ArmedCount(socket_.get()), 0u);
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  socket_->SetInactivityTimeout(5000);
  socket_->SetInactivityTimeout(5000);
  socket_->StartInactivityTimer(5000);
  EXPECT_EQ(queue_.ArmedCount(socket_.get()), 1u);  // one timer, never two
  socket_->SetInactivityTimeout(0);
  EXPECT_EQ(queue_.ArmedCount(socket_.get()), 0u);
  socket_->SetInactivityTimeout(7000);
  EXPECT_EQ(queue_.ArmedCount(socket_.get()), 1u);
  socket_->CloseSockets(true);
  EXPECT_EQ(queue_.ArmedCount(socket_.get()), 0u);
}

TEST_F(USocketProtocolTest, CountersStartAtZeroBeforeTheOwnerSendsItsCache) {
  owner_.sendOnConnect = "cached";
  SendFromClient("xy");
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  ASSERT_TRUE(socket_->StartReader(true));
  ASSERT_TRUE(owner_.record.WaitFor([&] { return owner_.received == "xy"; }));
  EXPECT_EQ(socket_->BytesReceived(), 2u);
  EXPECT_FALSE(socket_->ConnectionTime());

  ASSERT_TRUE(socket_->OnConnected(socket_->MainSocket()));
  EXPECT_EQ(owner_.sentSeenAtConnect, 0u);
  EXPECT_EQ(owner_.receivedSeenAtConnect, 0u);
  EXPECT_TRUE(owner_.timeSeenAtConnect);
  EXPECT_EQ(socket_->BytesSent(), 6u);  // what the owner sent on connect still counts
  EXPECT_EQ(SocketTestKit::ReadUntil(*client_, 6), "cached");

  socket_->CloseSockets(true);
  EXPECT_FALSE(socket_->ConnectionTime());
  EXPECT_EQ(owner_.disconnected, 1);
}

TEST_F(USocketProtocolTest, AHeldConnectionTakesNothingAheadOfTheCacheItsOwnerHandsOver) {
  socket_->SetLimit(100);
  socket_->HoldUntilHandOver();
  EXPECT_EQ(Send("old"), -1);  // down: kept
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  EXPECT_EQ(Send("new"), -1);  // up, not handed over yet: kept behind the cache
  socket_->HandOver(true);
  EXPECT_EQ(Send("live"), 4);
  EXPECT_EQ(SocketTestKit::ReadUntil(*client_, 10), "oldnewlive");
  EXPECT_EQ(socket_->Take().size(), 0u);

  // A hand-over that comes after its connection closed ends no hold: the next connection is held.
  socket_->CloseSockets(true);
  socket_->HandOver(true);
  Platform::SocketPtr client, serverEnd;
  Pair(client, serverEnd);
  ASSERT_TRUE(client && serverEnd);
  ASSERT_TRUE(socket_->Attach(serverEnd, Kind::Tcp));
  EXPECT_EQ(Send("next"), -1);
  EXPECT_EQ(Taken(), "next");
  socket_->HandOver(false);  // the cache stays where the owner leaves it
  EXPECT_EQ(Send("on"), 2);
  EXPECT_EQ(SocketTestKit::ReadUntil(*client, 2), "on");
  socket_->CloseSockets(true);

  // With no cache there is nothing to overtake: a connection is not held.
  socket_->SetLimit(0);
  Pair(client, serverEnd);
  ASSERT_TRUE(client && serverEnd);
  ASSERT_TRUE(socket_->Attach(serverEnd, Kind::Tcp));
  EXPECT_EQ(Send("bare"), 4);
  EXPECT_EQ(SocketTestKit::ReadUntil(*client, 4), "bare");
}

TEST_F(USocketProtocolTest, AFailedSendKeepsThePlainBlockAndCountsNothing) {
  auto cipher = std::make_unique<FakeCipher>();
  FakeCipher* fake = cipher.get();
  socket_->SetSecurity(std::move(cipher));
  socket_->SetLimit(100);
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  EXPECT_TRUE(fake->HasContext());
  const std::string text = "hello";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(socket_->Send(bytes, 5), 6);               // encoded: one byte more on the wire
  EXPECT_EQ(socket_->BytesSent(), 6u);
  EXPECT_EQ(SocketTestKit::ReadUntil(*client_, 6), "#HELLO");

  socket_->CloseSockets(true);
  EXPECT_EQ(fake->closedContexts.load(), 1);
  // Closed, the cipher has no context: the block waits for the next connection all the same.
  EXPECT_FALSE(fake->HasContext());
  EXPECT_EQ(socket_->Send(bytes, 5), -1);
  fake->context = true;  // as if the cipher were still running: the block is encoded, then fails
  EXPECT_EQ(socket_->Send(bytes, 5), -1);
  EXPECT_EQ(socket_->BytesSent(), 6u);
  const std::vector<uint8_t> cached = socket_->Take();
  EXPECT_EQ(std::string(cached.begin(), cached.end()), "hellohello");
}

TEST_F(USocketProtocolTest, CipherDecodesDropsWithoutContextAndReportsFailures) {
  struct Case {
    const char* name;
    bool context, failCode;
    int result;
    const char* decoded;
    size_t reports;
  };
  const Case cases[] = {
      {"decoded", true, false, 3, "abc", 0},
      {"no context", false, false, 0, "", 0},
      {"decoder fails", true, true, 0, "", 1},
  };
  auto cipher = std::make_unique<FakeCipher>();
  FakeCipher* fake = cipher.get();
  socket_->SetSecurity(std::move(cipher));
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  uint64_t wire = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->context = c.context;
    fake->failCode = c.failCode;
    owner_.record.Change([&] { owner_.reports.clear(); });
    SendFromClient("#ABC");
    wire += 4;
    Platform::PollItem item{serverEnd_->Fd(), true, false};
    Platform::Poll(std::span(&item, 1), 10000);
    uint8_t buffer[16] = {};
    EXPECT_EQ(socket_->Recv(buffer, sizeof(buffer)), c.result);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.result), c.decoded);
    EXPECT_EQ(socket_->BytesReceived(), wire);
    EXPECT_EQ(owner_.reports.size(), c.reports);
    if (c.reports != 0) {
      EXPECT_EQ(owner_.reports[0], CUSocketProtocol::kSecurityFailure);
    }
  }
}

TEST_F(USocketProtocolTest, SecurityFailuresRefuseTheConnectionWithTheirReport) {
  struct Case {
    const char* name;
    bool failBegin, auth, failAuth;
    const char* report;
  };
  const Case cases[] = {
      {"cipher refused", true, false, false, CUSocketProtocol::kCipherFailed},
      {"peer not authenticated", false, true, true, CUSocketProtocol::kAuthFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::intrusive_ptr<ConnectableSocket> socket(new ConnectableSocket(&owner_, &queue_));
    auto cipher = std::make_unique<FakeCipher>();
    cipher->failBegin = c.failBegin;
    cipher->auth = c.auth;
    cipher->failAuth = c.failAuth;
    socket->SetSecurity(std::move(cipher));
    owner_.record.Change([&] { owner_.reports.clear(); owner_.connected = 0; });
    EXPECT_FALSE(socket->Attach(serverEnd_, Kind::Tcp));
    EXPECT_FALSE(socket->IsOpen());
    EXPECT_FALSE(socket->OnConnected(serverEnd_));
    EXPECT_EQ(owner_.connected, 0);
    ASSERT_EQ(owner_.reports.size(), 2u);
    EXPECT_EQ(owner_.reports[0], c.report);
  }
}

TEST_F(USocketProtocolTest, ACloseInsideTheCloseReturnsAndReportsOnce) {
  owner_.onDisconnected = [](CUSocketProtocol& socket) { EXPECT_TRUE(socket.CloseSockets(true)); };
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  ASSERT_TRUE(socket_->StartReader(true));
  EXPECT_TRUE(socket_->CloseSockets(true));
  EXPECT_EQ(owner_.disconnected, 1);
  EXPECT_EQ(SocketTestKit::ReadUntil(*client_, 0, true), "");
  // A peer's close after ours reaches nobody.
  EXPECT_EQ(owner_.closed, 0);
}

TEST_F(USocketProtocolTest, NoOwnerCallbackAfterDetachReturns) {
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  ASSERT_TRUE(socket_->StartReader(true));
  std::atomic<bool> stop{false};
  Record written;
  int messages = 0;  // guarded by written
  std::thread writer([&] {
    while (!stop.load()) {
      SocketTestKit::SendText(*client_, "data");
      written.Change([&] { ++messages; });
    }
  });
  ASSERT_TRUE(owner_.record.WaitFor([&] { return owner_.dataCalls > 10; }));
  socket_->DetachOwner();
  owner_.detached = true;
  // The reader goes on reading (and dropping) what still comes.
  const int before = written.Read([&] { return messages; });
  written.WaitFor([&] { return messages > before + 200; });
  stop = true;
  writer.join();
  EXPECT_EQ(owner_.callsAfterDetach.load(), 0);
}

// Bytes 0, 1, ... 250, 0, 1, ... from offset on: a stream whose every byte tells its place.
std::string Pattern(size_t offset, size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((offset + i) % 251);
  return bytes;
}

// Sends the pattern in blocks of `block` bytes from `total` on while `more` says so; the results.
std::vector<int> SendPattern(CUSocketProtocol& socket, size_t& total, size_t block,
                             const std::function<bool(int last)>& more) {
  std::vector<int> results;
  int last = 0;
  while (more(last)) {
    const std::string bytes = Pattern(total, block);
    last = socket.Send(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(block));
    results.push_back(last);
    total += block;
  }
  return results;
}

TEST_F(USocketProtocolTest, APeerThatTakesNothingIsDroppedOnceAndItsMissedBytesStayInOrder) {
  socket_->SetLimit(256 << 20);  // room for everything the peer misses
  socket_->SetSendTimeout(1000);
  socket_->SetRemote("127.0.0.1", 4001);
  const int buffer = 32 << 10;  // small kernel buffers, full before the queue is
  ASSERT_EQ(setsockopt(client_->Fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)), 0);
  ASSERT_EQ(setsockopt(serverEnd_->Fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer)), 0);
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  ASSERT_TRUE(socket_->StartReader(true));
  // The peer never reads: the sender keeps to the queue's limit, and every block is taken.
  constexpr size_t kBlock = 64 << 10;
  size_t total = 0;
  const std::vector<int> results =
      SendPattern(*socket_, total, kBlock, [&](int) { return socket_->HasRoom(); });
  EXPECT_EQ(std::count(results.begin(), results.end(), static_cast<int>(kBlock)),
            static_cast<std::ptrdiff_t>(results.size()));
  EXPECT_GE(socket_->QueuedBytes(), CUSocket::kSendQueueLimit);

  ASSERT_TRUE(owner_.record.WaitFor([&] { return owner_.closed == 1 && owner_.disconnected == 1; }));
  EXPECT_EQ(owner_.record.Read([&] { return owner_.reports; }),
            std::vector<std::string>{
                "Connection with 127.0.0.1:4001 dropped: it took no data for 1000 ms"});
  EXPECT_FALSE(socket_->IsOpen());
  EXPECT_EQ(socket_->QueuedBytes(), 0u);
  // What reached the peer's buffers, then the cache: the whole stream, each byte once, in order;
  // counted as sent is what the peer's end took.
  const std::string delivered = SocketTestKit::ReadUntil(*client_, 0, true);
  const std::vector<uint8_t> cached = socket_->Take();
  ASSERT_EQ(delivered.size() + cached.size(), total);
  EXPECT_EQ(socket_->BytesSent(), delivered.size());
  EXPECT_TRUE(delivered == Pattern(0, delivered.size()));
  EXPECT_TRUE(std::string(cached.begin(), cached.end()) == Pattern(delivered.size(), cached.size()));
  EXPECT_EQ(owner_.closed, 1);
  EXPECT_EQ(owner_.rooms, 0);
}

// A sender that serves other peers too goes on past the limit; this peer falls behind, and past
// the bound its connection ends once, with one line: its stream up to there, then a close, and
// the blocks it missed kept in order behind the queued ones.
TEST_F(USocketProtocolTest, APeerFallenBehindPastTheBoundIsEndedOnceWithoutAHole) {
  socket_->SetLimit(256 << 20);
  socket_->SetSendTimeout(60000);
  socket_->SetQueueBound(CUSocket::kSendQueueLimit + (256 << 10));
  socket_->SetRemote("127.0.0.1", 4001);
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  ASSERT_TRUE(socket_->StartReader(true));
  constexpr size_t kBlock = 64 << 10;
  size_t total = 0;
  int failed = 0;
  const std::vector<int> results = SendPattern(*socket_, total, kBlock, [&](int last) {
    failed += last == -1 ? 1 : 0;
    return failed < 3 && total < (size_t{64} << 20);
  });
  ASSERT_EQ(failed, 3);
  // Taken whole until the bound, then refused.
  const auto firstRefused = std::find(results.begin(), results.end(), -1);
  EXPECT_TRUE(std::all_of(results.begin(), firstRefused, [](int r) { return r == static_cast<int>(kBlock); }));
  EXPECT_LE(socket_->QueuedBytes(), CUSocket::kSendQueueLimit + (256 << 10));

  ASSERT_TRUE(owner_.record.WaitFor([&] { return owner_.closed == 1 && owner_.disconnected == 1; }));
  EXPECT_EQ(owner_.record.Read([&] { return owner_.reports; }),
            std::vector<std::string>{"Connection with 127.0.0.1:4001 dropped: it fell more than " +
                                     std::to_string(CUSocket::kSendQueueLimit + (256 << 10)) +
                                     " bytes behind"});
  const std::string delivered = SocketTestKit::ReadUntil(*client_, 0, true);
  const std::vector<uint8_t> cached = socket_->Take();
  ASSERT_EQ(delivered.size() + cached.size(), total);
  EXPECT_TRUE(delivered == Pattern(0, delivered.size()));
  EXPECT_TRUE(std::string(cached.begin(), cached.end()) == Pattern(delivered.size(), cached.size()));
  EXPECT_EQ(owner_.closed, 1);
}

// A sender that pauses while the queue is full and goes on when the owner hears of room: a slow
// reader gets every byte, nothing is kept, and the count of bytes sent is what it took.
TEST_F(USocketProtocolTest, APeerThatReadsSlowlyGetsEveryByteThroughTheRoomCallback) {
  socket_->SetSendTimeout(60000);
  // Small fixed kernel buffers, so the reader's pace, not theirs, sets the queue's.
  const int kernelBuffer = 32 << 10;
  ASSERT_EQ(setsockopt(client_->Fd(), SOL_SOCKET, SO_RCVBUF, &kernelBuffer, sizeof(kernelBuffer)), 0);
  ASSERT_EQ(setsockopt(serverEnd_->Fd(), SOL_SOCKET, SO_SNDBUF, &kernelBuffer, sizeof(kernelBuffer)),
            0);
  ASSERT_TRUE(socket_->Attach(serverEnd_, Kind::Tcp));
  ASSERT_TRUE(socket_->StartReader(true));
  constexpr size_t kBlock = 64 << 10;
  constexpr size_t kTotal = 12 << 20;  // well past the kernel's buffers and the queue's limit
  auto reading = std::async(std::launch::async, [&] {
    std::string got;
    uint8_t buffer[16 << 10];
    while (got.size() < kTotal) {
      Platform::PollItem item{client_->Fd(), true, false};
      if (Platform::Poll(std::span(&item, 1), 10000) <= 0) break;
      const Platform::RecvOutcome out = Platform::Receive(*client_, buffer, sizeof(buffer));
      if (out.status == Platform::RecvStatus::Data) {
        got.append(reinterpret_cast<const char*>(buffer), out.bytes);
      } else if (out.status != Platform::RecvStatus::NothingNow) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // a slow reader, not a wait
    }
    return got;
  });
  int pauses = 0;
  for (size_t sent = 0; sent < kTotal; sent += kBlock) {
    const int rooms = owner_.record.Read([&] { return owner_.rooms; });
    if (!socket_->HasRoom()) {
      ++pauses;
      ASSERT_TRUE(owner_.record.WaitFor([&] { return owner_.rooms > rooms; }));
      EXPECT_LE(socket_->QueuedBytes(), CUSocket::kSendQueueLimit / 2);
    }
    const std::string block = Pattern(sent, kBlock);
    ASSERT_EQ(socket_->Send(reinterpret_cast<const uint8_t*>(block.data()), kBlock),
              static_cast<int>(kBlock)) << "at " << sent;
  }
  ASSERT_EQ(reading.wait_for(SocketTestKit::kWait * 6), std::future_status::ready);
  const std::string got = reading.get();
  EXPECT_GT(pauses, 0);
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == Pattern(0, kTotal));
  EXPECT_EQ(socket_->BytesSent(), kTotal);
  EXPECT_EQ(socket_->Take().size(), 0u);
  EXPECT_EQ(owner_.closed, 0);
  EXPECT_TRUE(owner_.reports.empty());
}

}  // namespace
