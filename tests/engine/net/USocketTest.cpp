#include "engine/net/USocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "../SocketTestKit.h"
#include "support/HeldPort.h"

namespace {

using SocketTestKit::Record;
using Kind = CUSocket::Kind;

// What a listener and the connections it accepted saw, shared with the test.
struct Events {
  Record record;
  int created = 0;
  int destroyed = 0;
  int closes = 0;        // OnClose calls
  int disconnects = 0;   // OnDisconnected calls
  std::string data;      // every byte the accepted connections read, in order
  std::vector<CUSocketPtr> children;
  std::vector<Platform::SocketAddress> peers;
};

// A socket that records its events; accepted connections become TestSockets that read everything.
class TestSocket : public CUSocket {
 public:
  explicit TestSocket(std::shared_ptr<Events> events) : events_(std::move(events)) {
    events_->record.Change([this] { ++events_->created; });
  }
  ~TestSocket() override {
    events_->record.Change([this] { ++events_->destroyed; });
  }

  using Hook = std::function<void(TestSocket&)>;
  void SetAfterIncoming(Hook hook) {
    events_->record.Change([&] { afterIncoming_ = std::move(hook); });
  }
  void SetAfterData(Hook hook) {
    events_->record.Change([&] { afterData_ = std::move(hook); });
  }

 protected:
  bool OnIncoming(Platform::SocketPtr socket, const Platform::SocketAddress& address) override {
    // The hook is read before the connection is recorded, so one set after a test saw this
    // connection applies to the next.
    Hook hook = events_->record.Read([&] { return afterIncoming_; });
    CUSocketPtr child(new TestSocket(events_));
    child->Attach(std::move(socket), Kind::Tcp);
    child->StartReader(true);
    events_->record.Change([&] {
      events_->children.push_back(child);
      events_->peers.push_back(address);
    });
    if (hook) {
      hook(*this);
    }
    return true;
  }
  void OnDataReady(int count) override {
    std::vector<uint8_t> buffer(static_cast<size_t>(count));
    const int n = Recv(buffer.data(), count);
    if (n > 0) {
      events_->record.Change(
          [&] { events_->data.append(reinterpret_cast<const char*>(buffer.data()), n); });
    }
    if (Hook hook = events_->record.Read([&] { return afterData_; })) {
      hook(*this);
    }
  }
  void OnClose() override {
    events_->record.Change([this] { ++events_->closes; });
    CUSocket::OnClose();
  }
  void OnDisconnected() override {
    events_->record.Change([this] { ++events_->disconnects; });
  }

 private:
  std::shared_ptr<Events> events_;
  Hook afterIncoming_;  // guarded by the record: runs on the accept thread
  Hook afterData_;      // guarded by the record: runs on the reader thread
};

class USocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = new TestSocket(events_);
    port_ = SocketTestKit::ListenOnFreePort(*listener_, Kind::Tcp);
    ASSERT_NE(port_, 0);
  }
  // Closes everything and checks that every socket thread ended (each holds a reference).
  void TearDown() override {
    std::vector<CUSocketPtr> children = events_->record.Read([&] { return events_->children; });
    for (auto& child : children) {
      child->CloseSockets(false);
    }
    children.clear();
    events_->record.Change([&] { events_->children.clear(); });
    if (listener_) {
      listener_->CloseSockets(false);
      listener_.reset();
    }
    EXPECT_TRUE(events_->record.WaitFor([&] { return events_->destroyed == events_->created; }))
        << events_->destroyed << " of " << events_->created << " sockets ended";
  }
  CUSocketPtr WaitChild(size_t index) {
    events_->record.WaitFor([&] { return events_->children.size() > index; });
    return events_->record.Read(
        [&] { return index < events_->children.size() ? events_->children[index] : nullptr; });
  }

  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  boost::intrusive_ptr<TestSocket> listener_;
  uint16_t port_ = 0;
};

TEST_F(USocketTest, ServesIpv4AndIpv6ClientsBothWays) {
  std::vector<std::string> hosts{"127.0.0.1"};
  if (SocketTestKit::HasIpv6Loopback()) {
    hosts.push_back("::1");
  }
  for (size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(hosts[i]);
    Platform::SocketPtr client = SocketTestKit::Connect(hosts[i], port_);
    ASSERT_TRUE(client);
    const std::string hello = "hello from " + hosts[i];
    ASSERT_TRUE(SocketTestKit::SendText(*client, hello));
    CUSocketPtr child = WaitChild(i);
    ASSERT_TRUE(child);
    ASSERT_TRUE(events_->record.WaitFor([&] { return events_->data.size() >= hello.size(); }));
    EXPECT_EQ(events_->record.Read([&] { return events_->data; }), hello);
    events_->record.Change([&] { events_->data.clear(); });
    EXPECT_EQ(events_->record.Read([&] { return events_->peers[i].HostText(); }), hosts[i]);

    const std::string reply = "reply";
    EXPECT_EQ(child->Send(reinterpret_cast<const uint8_t*>(reply.data()), 5), 5);
    EXPECT_EQ(SocketTestKit::ReadUntil(*client, reply.size()), reply);
  }
}

TEST_F(USocketTest, BusyPortFailsAndTheFreedPortListensAgainAtOnce) {
  CUSocketPtr second(new CUSocket);
  EXPECT_FALSE(second->Listen(Kind::Tcp, port_));
  EXPECT_EQ(second->LastError(), EADDRINUSE);
  EXPECT_FALSE(second->IsOpen());

  // A client comes and goes (its connection lingers in TIME_WAIT), then the listener closes.
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client && SocketTestKit::SendText(*client, "x"));
  ASSERT_TRUE(WaitChild(0));
  WaitChild(0)->CloseSockets(true);
  client.reset();
  listener_->CloseSockets(true);

  EXPECT_TRUE(second->Listen(Kind::Tcp, port_)) << second->LastError();
  EXPECT_EQ(second->LastError(), 0);
  EXPECT_TRUE(second->IsOpen());
  second->CloseSockets(false);
}

// A socket of another program on the port, on one family only, and the listen that must fail for
// it: a listener serving IPv6 alone would refuse every IPv4 client while its owner believed it
// listened.
TEST(USocket, APortTakenOnOneFamilyFailsTheWholeListenAndSaysWhy) {
  struct Case {
    const char* what;
    Kind kind;
    const char* address;  // where the other program's socket is bound
    bool reuse;           // SO_REUSEADDR on it
    bool listens;
  };
  const Case cases[] = {
      // A client bound to its source address before it connects (as many peers on 127.0.x.y do).
      {"TCP client bound on another loopback address", Kind::Tcp, "127.0.3.1", false, false},
      {"TCP listener on IPv4 loopback", Kind::Tcp, "127.0.0.1", true, true},
      {"TCP listener on IPv6 loopback", Kind::Tcp, "::1", true, true},
      {"UDP socket on IPv4 loopback", Kind::Udp, "127.0.0.1", false, false},
  };
  const bool ipv6 = SocketTestKit::HasIpv6Loopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!ipv6 && std::string(c.address).find(':') != std::string::npos) continue;
    // The port is held on every address until the other program's socket has it.
    TestPeers::HeldEverywhere held = TestPeers::HoldEverywhere();
    ASSERT_NE(held.port, 0);
    const bool udp = c.kind == Kind::Udp;  // UDP ports are not held: any free one will do
    const auto address = Platform::ResolveAddress(c.address, udp ? 0 : held.port, udp ? 2 : 1, true);
    ASSERT_TRUE(address);
    held.sockets.clear();
    const int fd = ::socket(address->Family(), (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    Platform::SocketPtr other(new Platform::Socket(fd));
    const int on = 1;
    if (c.reuse) {
      ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), 0);
    }
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(address->bytes.data()), address->length), 0)
        << errno;
    if (c.listens) {
      ASSERT_EQ(::listen(fd, 1), 0);
    }
    const uint16_t port = Platform::LocalAddress(*other).Port();

    CUSocketPtr socket(new CUSocket);
    EXPECT_FALSE(socket->Listen(c.kind, port));
    EXPECT_EQ(socket->LastError(), EADDRINUSE);
    EXPECT_FALSE(socket->IsOpen());
    // Nothing of the failed attempt is kept: once the port is free the same socket listens on it.
    other.reset();
    EXPECT_TRUE(socket->Listen(c.kind, port)) << socket->LastError();
    EXPECT_EQ(socket->LastError(), 0);
    socket->CloseSockets(false);
  }
}

TEST_F(USocketTest, PeerCloseReportsExactlyOneClose) {
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client && SocketTestKit::SendText(*client, "last words"));
  ASSERT_TRUE(WaitChild(0));
  client->Shutdown();
  client.reset();
  ASSERT_TRUE(events_->record.WaitFor([&] { return events_->closes == 1; }));
  EXPECT_EQ(events_->record.Read([&] { return events_->data; }), "last words");
  // A close by the owner at the same time adds no second report.
  WaitChild(0)->CloseSockets(true);
  ASSERT_TRUE(events_->record.WaitFor([&] { return events_->disconnects == 1; }));
  EXPECT_FALSE(WaitChild(0)->IsOpen());
  EXPECT_EQ(events_->record.Read([&] { return events_->closes; }), 1);
  EXPECT_EQ(events_->record.Read([&] { return events_->disconnects; }), 1);
}

TEST_F(USocketTest, CloseByTheOwnerEndsBothThreadsWithoutAPeerClose) {
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client);
  CUSocketPtr child = WaitChild(0);
  ASSERT_TRUE(child);
  child->CloseSockets(true);
  listener_->CloseSockets(true);
  // The client sees the end of the stream at once.
  EXPECT_EQ(SocketTestKit::ReadUntil(*client, 0, true), "");
  EXPECT_FALSE(child->IsOpen());
  EXPECT_FALSE(listener_->IsOpen());
  EXPECT_EQ(events_->record.Read([&] { return events_->closes; }), 0);
  EXPECT_EQ(events_->record.Read([&] { return events_->disconnects; }), 2);
  // Both threads let go of their sockets: TearDown sees every object destroyed.
}

// Closing from a callback runs on the socket's own thread, which must not wait for itself.
TEST_F(USocketTest, CloseFromTheSocketsOwnCallbacksReturns) {
  // A reader thread closes its own connection.
  Platform::SocketPtr first = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(first);
  auto child = boost::static_pointer_cast<TestSocket>(WaitChild(0));
  ASSERT_TRUE(child);
  child->SetAfterData([](TestSocket& self) { self.CloseSockets(true); });
  ASSERT_TRUE(SocketTestKit::SendText(*first, "bye"));
  ASSERT_TRUE(events_->record.WaitFor([&] { return events_->disconnects == 1; }));
  EXPECT_EQ(SocketTestKit::ReadUntil(*first, 0, true), "");
  EXPECT_EQ(events_->record.Read([&] { return events_->closes; }), 0);

  // The accept thread closes its listener while handing a connection over: the listener stops,
  // and the connection being handed over is cut short (its reader reports that once).
  listener_->SetAfterIncoming([](TestSocket& self) { self.CloseSockets(true); });
  Platform::SocketPtr second = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(second);
  ASSERT_TRUE(events_->record.WaitFor([&] { return events_->disconnects >= 2; }));
  EXPECT_FALSE(listener_->IsOpen());
  EXPECT_EQ(SocketTestKit::ReadUntil(*second, 0, true), "");
  EXPECT_TRUE(events_->record.WaitFor([&] { return events_->closes == 1; }))
      << events_->record.Read([&] { return events_->closes; });
}

// Whether condition() holds within the tests' wait, looked at every millisecond: for what no
// socket event announces (the kernel's queues).
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + SocketTestKit::kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// `count` bytes of the alphabet over and over, so a byte out of place shows.
std::string Alphabet(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

// Sends `text` in blocks of 100 bytes on a thread of its own (`text` must outlive it).
std::thread SendInPieces(const Platform::Socket& client, const std::string& text) {
  return std::thread([&client, &text] {
    for (size_t at = 0; at < text.size(); at += 100) {
      SocketTestKit::SendText(client, text.substr(at, 100));
    }
  });
}

TEST_F(USocketTest, RestartingTheReaderNeverReordersBytes) {
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client);
  CUSocketPtr child = WaitChild(0);
  ASSERT_TRUE(child);
  const std::string sent = Alphabet(20000);
  std::thread writer = SendInPieces(*client, sent);
  int started = 0;
  for (int i = 0; i < 300; ++i) {
    started += child->StartReader(true) ? 1 : 0;
  }
  writer.join();
  EXPECT_EQ(started, 300) << child->LastError();
  ASSERT_TRUE(events_->record.WaitFor([&] { return events_->data.size() >= sent.size(); }));
  EXPECT_EQ(events_->record.Read([&] { return events_->data; }), sent);
}

// A caller with room takes what waits itself (PullNow), beside a reader that is paused or reads
// at the same time: every byte reaches OnDataReady once and in order. A socket without a running
// reader (closed, a listener) gives nothing.
TEST_F(USocketTest, PullingBesideTheReaderNeverReordersOrRepeatsBytes) {
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client);
  CUSocketPtr child = WaitChild(0);
  ASSERT_TRUE(child);
  child->PauseReading();
  EXPECT_FALSE(child->PullNow());  // nothing waits
  const std::string sent = Alphabet(20000);
  std::thread writer = SendInPieces(*client, sent);
  const auto received = [&] { return events_->record.Read([&] { return events_->data.size(); }); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int pulled = 0;
  for (int turn = 0; received() < sent.size() && std::chrono::steady_clock::now() < deadline;
       ++turn) {
    pulled += child->PullNow() ? 1 : 0;
    // Now and then the reader reads too, for a while.
    if (turn % 64 == 0) child->ResumeReading();
    if (turn % 64 == 32) child->PauseReading();
  }
  writer.join();
  child->ResumeReading();
  ASSERT_TRUE(events_->record.WaitFor([&] { return events_->data.size() >= sent.size(); }));
  EXPECT_EQ(events_->record.Read([&] { return events_->data; }), sent);
  EXPECT_GT(pulled, 0);
  child->CloseSockets(false);
  EXPECT_FALSE(child->PullNow());
  EXPECT_FALSE(listener_->PullNow());
}

// A stop of the service: once StopReading has returned nothing more is handed to OnDataReady,
// whatever resumes or pulls come, while the send queue still goes out; a connection that fails
// then is closed.
TEST_F(USocketTest, AStoppedReaderTakesNothingMoreButStillSendsAndSeesAFailure) {
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client);
  CUSocketPtr child = WaitChild(0);
  ASSERT_TRUE(child);
  ASSERT_TRUE(SocketTestKit::SendText(*client, "before"));
  ASSERT_TRUE(events_->record.WaitFor([&] { return events_->data == "before"; }));
  child->StopReading();
  ASSERT_TRUE(SocketTestKit::SendText(*client, "after"));
  const Platform::SocketPtr held = child->MainSocket();
  ASSERT_TRUE(Eventually([&] { return Platform::BytesAvailable(*held) == 5; }));
  child->ResumeReading();
  EXPECT_FALSE(child->PullNow());
  // The reader serves a send queue meanwhile: many turns of its loop.
  const std::string reply = Alphabet(4 << 20);
  ASSERT_EQ(child->Send(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int>(reply.size())),
            static_cast<int>(reply.size()));
  EXPECT_TRUE(SocketTestKit::ReadUntil(*client, reply.size()) == reply);
  EXPECT_EQ(Platform::BytesAvailable(*held), 5);
  EXPECT_EQ(events_->record.Read([&] { return events_->data; }), "before");
  EXPECT_TRUE(Eventually([&] { return child->Unacknowledged() == 0; }));
  // The peer resets the connection: its reader ends it, without reading what was left.
  const linger abort{1, 0};
  ASSERT_EQ(::setsockopt(client->Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  client.reset();
  EXPECT_TRUE(events_->record.WaitFor([&] { return events_->closes == 1; }));
  EXPECT_EQ(events_->record.Read([&] { return events_->data; }), "before");
}

// Send never waits for the peer: blocks past the queue's limit are taken whole up to the bound,
// and the first one beyond it fails at once, the socket keeping within its bound.
TEST(USocket, SendToAPeerThatStopsReadingNeverWaitsAndFailsPastTheBound) {
  Platform::ListenSockets server = Platform::ListenAll(Kind::Tcp, 0, 5);
  ASSERT_TRUE(server.v4);
  auto address = Platform::ResolveAddress("127.0.0.1", Platform::LocalAddress(*server.v4).Port(),
                                          1, true);
  Platform::SocketPtr client = Platform::ConnectTcp(*address).socket;
  ASSERT_TRUE(client);
  Platform::SocketPtr peer;  // accepted and never read
  for (int i = 0; i < 100 && !peer; ++i) {
    peer = Platform::Accept(*server.v4).socket;
    Platform::PollItem item{server.v4->Fd(), true, false};
    if (!peer) {
      Platform::Poll(std::span(&item, 1), 100);
    }
  }
  ASSERT_TRUE(peer);

  CUSocketPtr socket(new CUSocket);
  ASSERT_TRUE(socket->Attach(client, Kind::Tcp));
  socket->SetSendTimeout(100);
  const std::vector<uint8_t> block(1 << 20, 0x55);
  auto sending = std::async(std::launch::async, [&] {
    std::vector<int> results;
    for (int i = 0; i < 64; ++i) {
      results.push_back(socket->Send(block.data(), static_cast<int>(block.size())));
      if (results.back() != static_cast<int>(block.size())) {
        break;
      }
    }
    return results;
  });
  ASSERT_EQ(sending.wait_for(SocketTestKit::kWait), std::future_status::ready);
  const std::vector<int> results = sending.get();
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results.back(), -1);
  EXPECT_EQ(socket->LastError(), ENOBUFS);
  EXPECT_GE(socket->QueuedBytes(), CUSocket::kSendQueueLimit);
  EXPECT_LE(socket->QueuedBytes(), CUSocket::kSendQueueBound);
  EXPECT_FALSE(socket->HasRoom());
  EXPECT_EQ(socket->Send(block.data(), 1), -1);  // nothing more until the connection is gone
  EXPECT_TRUE(socket->IsOpen());
  socket->CloseSockets(false);
  EXPECT_EQ(socket->Send(block.data(), 1), -1);  // no socket any more
}

TEST(USocket, RecvTellsNothingNowFromClosedAndSendOfNothingSendsNothing) {
  Platform::ListenSockets server = Platform::ListenAll(Kind::Tcp, 0, 5);
  ASSERT_TRUE(server.v4);
  auto address = Platform::ResolveAddress("127.0.0.1", Platform::LocalAddress(*server.v4).Port(),
                                          1, true);
  Platform::SocketPtr client = Platform::ConnectTcp(*address).socket;
  Platform::SocketPtr peer;
  for (int i = 0; i < 100 && !peer; ++i) {
    Platform::PollItem item{server.v4->Fd(), true, false};
    Platform::Poll(std::span(&item, 1), 100);
    peer = Platform::Accept(*server.v4).socket;
  }
  ASSERT_TRUE(client && peer);
  CUSocketPtr socket(new CUSocket);
  ASSERT_TRUE(socket->Attach(peer, Kind::Tcp));
  EXPECT_FALSE(socket->Attach(peer, Kind::Tcp));

  uint8_t buffer[16];
  EXPECT_EQ(socket->Recv(buffer, sizeof(buffer)), 0);         // nothing now
  EXPECT_EQ(socket->Send(buffer, 0), 0);                       // nothing to send
  ASSERT_TRUE(SocketTestKit::SendText(*client, "ab"));
  Platform::PollItem item{peer->Fd(), true, false};
  Platform::Poll(std::span(&item, 1), 10000);
  EXPECT_EQ(socket->Recv(buffer, sizeof(buffer)), 2);
  client->Shutdown();
  Platform::Poll(std::span(&item, 1), 10000);
  EXPECT_EQ(socket->Recv(buffer, sizeof(buffer)), -1);         // closed
  EXPECT_EQ(socket->LastError(), 0);
  socket->CloseSockets(false);
}

TEST_F(USocketTest, KeepAliveTimesAreWholeSecondsRoundedUp) {
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client);
  CUSocketPtr child = WaitChild(0);
  ASSERT_TRUE(child);
  struct Case {
    uint32_t timeMs, intervalMs;
    int idle, interval;
  };
  const Case cases[] = {
      {7000, 1000, 7, 1}, {1500, 1, 2, 1}, {0, 0, 1, 1}, {999, 2001, 1, 3}, {60000, 59999, 60, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeMs << "/" << c.intervalMs);
    child->SetKeepAliveTimes(c.timeMs, c.intervalMs);
    ASSERT_TRUE(child->SetKeepAlive(true));
    auto state = Platform::ReadKeepAlive(*child->MainSocket());
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->on);
    EXPECT_EQ(state->idleSeconds, c.idle);
    EXPECT_EQ(state->intervalSeconds, c.interval);
    EXPECT_EQ(state->probes, 10);
  }
  ASSERT_TRUE(child->SetKeepAlive(false));
  EXPECT_FALSE(Platform::ReadKeepAlive(*child->MainSocket())->on);
  child->CloseSockets(false);
  EXPECT_FALSE(child->SetKeepAlive(true));
}

TEST(USocket, UdpEndPointSkipsEmptyDatagramsAndAnswersTheSender) {
  auto events = std::make_shared<Events>();
  boost::intrusive_ptr<TestSocket> udp(new TestSocket(events));
  const uint16_t port = SocketTestKit::ListenOnFreePort(*udp, Kind::Udp);
  ASSERT_NE(port, 0);
  ASSERT_TRUE(udp->StartReader(true));

  auto any = Platform::ResolveAddress("127.0.0.1", 0, 2, true);
  Platform::SocketPtr client = Platform::BindUdp(*any).socket;
  ASSERT_TRUE(client);
  auto to = Platform::ResolveAddress("127.0.0.1", port, 2, true);
  CUSocketPtr sender(new CUSocket);  // a UDP end point that only has a destination
  ASSERT_EQ(Platform::SendDatagramOn(*client, *to, nullptr, 0), 0);
  ASSERT_EQ(Platform::SendDatagramOn(*client, *to, reinterpret_cast<const uint8_t*>("abc"), 3), 3);
  ASSERT_TRUE(events->record.WaitFor([&] { return events->data == "abc"; }));
  EXPECT_EQ(events->record.Read([&] { return events->closes; }), 0);
  EXPECT_TRUE(udp->IsOpen());
  EXPECT_EQ(udp->SenderAddress().Port(), Platform::LocalAddress(*client).Port());

  udp->SetPeerAddress(udp->SenderAddress());
  EXPECT_EQ(udp->Send(reinterpret_cast<const uint8_t*>("xyz"), 3), 3);
  Platform::SocketAddress from;
  uint8_t buffer[8];
  Platform::PollItem item{client->Fd(), true, false};
  Platform::Poll(std::span(&item, 1), 10000);
  auto got = Platform::ReceiveFrom(*client, buffer, sizeof(buffer), from);
  ASSERT_EQ(got.status, Platform::RecvStatus::Data);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.bytes), "xyz");

  udp->CloseSockets(true);
  EXPECT_EQ(events->record.Read([&] { return events->disconnects; }), 1);
  // A socket with only a destination reports its disconnection when closed.
  sender->SetPeerAddress(*to);
  sender->CloseSockets(false);
  EXPECT_FALSE(sender->PeerAddress().IsSet());
  udp.reset();
  EXPECT_TRUE(events->record.WaitFor([&] { return events->destroyed == events->created; }));
}

}  // namespace

namespace {

// Sockets are closed and reconnected while other threads keep sending on them: every byte must
// reach a peer of the socket it was sent on, never the connection that took over a descriptor.
TEST(USocketStress, ClosingWhileSendingNeverReachesAnotherPeer) {
  Platform::ListenSockets server = Platform::ListenAll(Kind::Tcp, 0, 64);
  ASSERT_TRUE(server.v4);
  const auto address = Platform::ResolveAddress(
      "127.0.0.1", Platform::LocalAddress(*server.v4).Port(), 1, true);
  ASSERT_TRUE(address);
  // Connects a client and returns it with the server's end of the connection.
  auto connectPair = [&]() -> std::pair<Platform::SocketPtr, Platform::SocketPtr> {
    Platform::SocketPtr client = Platform::ConnectTcp(*address).socket;
    Platform::SocketPtr accepted;
    for (int i = 0; i < 100 && client && !accepted; ++i) {
      Platform::PollItem item{server.v4->Fd(), true, false};
      Platform::Poll(std::span(&item, 1), 100);
      accepted = Platform::Accept(*server.v4).socket;
    }
    return {client, accepted};
  };
  auto allTagged = [](const std::string& bytes, char tag) {
    return bytes.find_first_not_of(tag) == std::string::npos;
  };

  constexpr int kSockets = 6;
  std::vector<CUSocketPtr> sockets;
  std::vector<Platform::SocketPtr> clients;
  for (int t = 0; t < kSockets; ++t) {
    auto [client, accepted] = connectPair();
    ASSERT_TRUE(client && accepted);
    sockets.emplace_back(new CUSocket);
    sockets.back()->SetSendTimeout(20);
    ASSERT_TRUE(sockets.back()->Attach(accepted, Kind::Tcp));
    clients.push_back(client);
  }
  // Each sender sends a burst of blocks per round, racing the close of that round; the bursts
  // keep the bytes in flight small.
  Record rounds;
  int roundNo = 0;     // guarded by rounds
  bool stop = false;   // guarded by rounds
  std::vector<std::thread> senders;
  for (int t = 0; t < kSockets; ++t) {
    senders.emplace_back([&, t] {
      const std::vector<uint8_t> block(32, static_cast<uint8_t>('A' + t));
      int seen = -1;
      while (true) {
        rounds.WaitFor([&] { return stop || roundNo != seen; });
        const auto [now, ending] = rounds.Read([&] { return std::pair(roundNo, stop); });
        if (ending) {
          return;
        }
        seen = now;
        for (int i = 0; i < 64; ++i) {
          sockets[t]->Send(block.data(), static_cast<int>(block.size()));
        }
      }
    });
  }
  int badRounds = 0;
  for (int round = 0; round < 150; ++round) {
    const int t = round % kSockets;
    rounds.Change([&] { ++roundNo; });
    sockets[t]->CloseSockets(false);
    const std::string got = SocketTestKit::ReadUntil(*clients[t], 0, true);
    badRounds += allTagged(got, static_cast<char>('A' + t)) ? 0 : 1;
    auto [client, accepted] = connectPair();
    if (!client || !accepted || !sockets[t]->Attach(accepted, Kind::Tcp)) {
      ADD_FAILURE() << "reconnecting failed in round " << round;
      break;  // the senders are still to be joined
    }
    clients[t] = client;
  }
  rounds.Change([&] { stop = true; });
  for (auto& s : senders) {
    s.join();
  }
  for (int t = 0; t < kSockets; ++t) {
    sockets[t]->CloseSockets(false);
    badRounds += allTagged(SocketTestKit::ReadUntil(*clients[t], 0, true),
                           static_cast<char>('A' + t)) ? 0 : 1;
  }
  EXPECT_EQ(badRounds, 0);
}

}  // namespace
