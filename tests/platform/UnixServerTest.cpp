// CUnixServer with real clients: back-to-back reconnects are always served, a client that comes
// while another is served is refused with the refusal bytes, a client past its deadline gives its
// place up, a stopped server serves again after a new Start.
#include "platform/UnixServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/UnixClient.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using Platform::CUnixClient;
using Platform::SocketKind;

constexpr auto kWait = 20s;  // bound on every single wait

// Echoes each read and counts the bytes it has seen.
class CEchoServer : public Platform::CUnixServer {
 public:
  explicit CEchoServer(SocketKind kind) : CUnixServer(kind) { SetRefusal("busy"); }
  ~CEchoServer() override { Stop(); }

  bool WaitForBytes(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return seen_.wait_for(lock, kWait, [&] { return bytes_ >= n; });
  }

  size_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 protected:
  bool OnData(std::string_view chunk) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bytes_ += chunk.size();
    }
    seen_.notify_all();
    return Send(chunk, SendMode::Wait).ok();
  }

 private:
  std::mutex mutex_;  // guards bytes_
  std::condition_variable seen_;
  size_t bytes_ = 0;
};

TEST(UnixServerTest, ClientsReconnectingBackToBackAreAlwaysServed) {
  const struct Case {
    const char* name;
    SocketKind kind;
    bool waitForEcho;  // false: send and leave at once, the next client queues behind it (in bursts
                       // no longer than the queue)
  } cases[] = {
      {"stream, echoed", SocketKind::Stream, true},
      {"stream, leaving at once", SocketKind::Stream, false},
      {"seqpacket, echoed", SocketKind::Seqpacket, true},
      {"seqpacket, leaving at once", SocketKind::Seqpacket, false},
  };
  constexpr int kRounds = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PvxTest::TempFolder temp;
    CEchoServer server(c.kind);
    ASSERT_TRUE(server.Start(temp / "sock").ok());
    size_t sent = 0;
    for (int i = 0; i < kRounds; ++i) {
      CUnixClient client;
      const std::string message = "message " + std::to_string(i);
      ASSERT_TRUE(client.Connect(temp / "sock", c.kind).ok()) << i;
      ASSERT_TRUE(client.Send(message, kWait).ok()) << i;
      sent += message.size();
      if (c.waitForEcho) {
        const auto echo = client.Receive(4096, kWait);
        ASSERT_TRUE(echo.result.ok()) << i << ": " << echo.result.message();
        ASSERT_EQ(echo.data, message) << i;
      } else if (i % Platform::CUnixServer::kBacklog == 0) {
        ASSERT_TRUE(server.WaitForBytes(sent)) << i;
      }
    }
    EXPECT_TRUE(server.WaitForBytes(sent));
    EXPECT_EQ(server.Bytes(), sent);  // nobody was refused
  }
}

TEST(UnixServerTest, SecondClientIsRefusedWhileTheFirstIsServedThenTakenAfter) {
  PvxTest::TempFolder temp;
  CEchoServer server(SocketKind::Stream);
  ASSERT_TRUE(server.Start(temp / "sock").ok());
  CUnixClient first;
  ASSERT_TRUE(first.Connect(temp / "sock", SocketKind::Stream).ok());
  ASSERT_TRUE(first.Send("one", kWait).ok());
  ASSERT_EQ(first.Receive(4096, kWait).data, "one");  // served

  CUnixClient second;
  ASSERT_TRUE(second.Connect(temp / "sock", SocketKind::Stream).ok());
  (void)second.Send("two", kWait);  // may fail: the server may have closed it already
  auto refused = second.Receive(4096, kWait);
  EXPECT_EQ(refused.data, "busy");
  EXPECT_FALSE(second.Receive(4096, kWait).result.ok());  // then closed

  ASSERT_TRUE(first.Send("three", kWait).ok());  // the first is still served
  EXPECT_EQ(first.Receive(4096, kWait).data, "three");
  first.Close();

  CUnixClient third;  // taken as soon as the first has gone
  ASSERT_TRUE(third.Connect(temp / "sock", SocketKind::Stream).ok());
  ASSERT_TRUE(third.Send("four", kWait).ok());
  EXPECT_EQ(third.Receive(4096, kWait).data, "four");
  EXPECT_TRUE(server.WaitForBytes(3 + 5 + 4));
  EXPECT_EQ(server.Bytes(), 3u + 5 + 4);  // "two" never reached the hooks
}

// Gives each client a deadline `limit` after its connect, extended by `limit` with each read.
class CDeadlineServer : public CEchoServer {
 public:
  explicit CDeadlineServer(std::chrono::milliseconds limit)
      : CEchoServer(SocketKind::Stream), limit_(limit) {}
  ~CDeadlineServer() override { Stop(); }
  std::atomic<int> expired{0};

 protected:
  void OnConnect() override { ExpireClientAt(Clock::now() + limit_); }
  bool OnData(std::string_view chunk) override {
    ExpireClientAt(Clock::now() + limit_);
    return CEchoServer::OnData(chunk);
  }
  void OnExpired() override { ++expired; }

 private:
  const std::chrono::milliseconds limit_;
};

TEST(UnixServerTest, ClientPastItsDeadlineIsDroppedAndTheNextServed) {
  PvxTest::TempFolder temp;
  constexpr auto kLimit = 300ms;
  CDeadlineServer server(kLimit);
  ASSERT_TRUE(server.Start(temp / "sock").ok());
  CUnixClient idle;
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(idle.Connect(temp / "sock", SocketKind::Stream).ok());
  ASSERT_TRUE(idle.Send("one", kWait).ok());
  ASSERT_EQ(idle.Receive(4096, kWait).data, "one");
  // Then silent: the server closes it once its deadline has passed, never before.
  const auto end = idle.Receive(4096, kWait);
  EXPECT_EQ(end.result.error(), ECONNRESET) << end.result.message();
  EXPECT_GE(std::chrono::steady_clock::now() - connected, kLimit);
  EXPECT_TRUE(idle.PeerClosed());
  // OnExpired runs just after the close.
  const auto bound = std::chrono::steady_clock::now() + kWait;
  while (server.expired.load() == 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  EXPECT_EQ(server.expired.load(), 1);

  CUnixClient next;  // served, with a deadline of its own
  ASSERT_TRUE(next.Connect(temp / "sock", SocketKind::Stream).ok());
  EXPECT_FALSE(next.PeerClosed());
  ASSERT_TRUE(next.Send("two", kWait).ok());
  EXPECT_EQ(next.Receive(4096, kWait).data, "two");
}

TEST(UnixServerTest, StoppedServerServesAgainAfterANewStart) {
  // The stop that ended the first run must not end the second one at once.
  PvxTest::TempFolder temp;
  CEchoServer server(SocketKind::Seqpacket);
  for (const char* message : {"first run", "second run", "third run"}) {
    SCOPED_TRACE(message);
    ASSERT_TRUE(server.Start(temp / "sock").ok());
    ASSERT_TRUE(server.Running());
    CUnixClient client;
    ASSERT_TRUE(client.Connect(temp / "sock", SocketKind::Seqpacket).ok());
    ASSERT_TRUE(client.Send(message, kWait).ok());
    EXPECT_EQ(client.Receive(4096, kWait).data, message);
    server.Stop();
    EXPECT_FALSE(server.Running());
    CUnixClient late;
    EXPECT_FALSE(late.Connect(temp / "sock", SocketKind::Seqpacket).ok());  // the socket file is gone
  }
}

}  // namespace
