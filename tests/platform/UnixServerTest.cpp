// CUnixServer with real clients: back-to-back reconnects are always served, a client that comes
// while another is served is refused with the refusal bytes, a stopped server serves again after a
// new Start.
#include "platform/UnixServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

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
