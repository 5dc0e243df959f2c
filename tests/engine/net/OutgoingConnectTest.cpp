// CUSocket::Connect and the connect thread: installation before OnConnected, refusal, the
// replace flag, UDP destinations, stopping, and the reconnect loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>

#include "engine/proxy/ProxyHandshake.h"
#include "engine/net/StopEvent.h"
#include "engine/net/ThreadConnectContext.h"
#include "engine/net/USocket.h"
#include "support/LoopbackPeers.h"

namespace {

// Counts OnConnected calls, checks what it sees then, and tells when it is destroyed.
class ProbeSocket : public CUSocket {
 public:
  // accept is what every OnConnected call returns; gone is fulfilled on destruction and count is
  // bumped on each call, both shared so a test can still read them after the last reference,
  // possibly the connect thread's, lets the socket go.
  explicit ProbeSocket(bool accept, std::shared_ptr<std::promise<void>> gone = nullptr,
                       std::shared_ptr<std::atomic<int>> count = nullptr)
      : accept_(accept), gone_(std::move(gone)), count_(std::move(count)) {}
  ~ProbeSocket() override {
    if (gone_) {
      gone_->set_value();
    }
  }
  int Attempts() {
    std::lock_guard<std::mutex> guard(m_);
    return attempts_;
  }
  // Waits up to 10 s for at least n OnConnected calls and returns false on timeout; with n of 0 it
  // returns true at once.
  bool WaitAttempts(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return attempts_ >= n; });
  }
  // Written without the lock by the latest OnConnected: true only when the socket was already open
  // with the handed-in socket as its main one.
  bool installedWhenCalled = false;

 protected:
  // The count rises and waiters are woken before accept_ is returned, so a test woken here sees
  // the attempt even if the connect is then refused.
  bool OnConnected(const Platform::SocketPtr& socket) override {
    installedWhenCalled = IsOpen() && MainSocket() == socket;
    std::lock_guard<std::mutex> guard(m_);
    ++attempts_;
    if (count_) {
      ++*count_;
    }
    cv_.notify_all();
    return accept_;
  }

 private:
  const bool accept_;
  std::shared_ptr<std::promise<void>> gone_;
  std::shared_ptr<std::atomic<int>> count_;
  std::mutex m_;
  std::condition_variable cv_;
  int attempts_ = 0;
};

// A refused connection still leaves Connect's remote host and port recorded, while the socket ends
// closed and Connect returns false.
TEST(OutgoingConnectTest, InstallsBeforeOnConnectedAndClosesWhatItRefuses) {
  TestPeers::EchoServer echo;
  CUSocketPtr keep;
  for (bool accept : {true, false}) {
    Common::Ptr<ProbeSocket> socket(new ProbeSocket(accept));
    EXPECT_EQ(socket->Connect(echo.Port(), "127.0.0.1", CUSocket::Kind::Tcp), accept);
    EXPECT_TRUE(socket->installedWhenCalled);
    EXPECT_EQ(socket->IsOpen(), accept);
    EXPECT_EQ(socket->RemotePort(), echo.Port());
    EXPECT_EQ(socket->RemoteHost(), "127.0.0.1");
    socket->CloseSockets(false);
  }
}

// Of the three Connect calls, the middle one keeps the held connection without calling
// OnConnected, so the count is 2.
TEST(OutgoingConnectTest, HeldConnectionStaysWithoutReplaceFlag) {
  TestPeers::EchoServer echo;
  Common::Ptr<ProbeSocket> socket(new ProbeSocket(true));
  ASSERT_TRUE(socket->Connect(echo.Port(), "127.0.0.1", CUSocket::Kind::Tcp));
  const Platform::SocketPtr first = socket->MainSocket();
  socket->SetReplaceOnConnect(false);
  EXPECT_TRUE(socket->Connect(echo.Port(), "127.0.0.1", CUSocket::Kind::Tcp));
  EXPECT_EQ(socket->MainSocket(), first);
  socket->SetReplaceOnConnect(true);
  EXPECT_TRUE(socket->Connect(echo.Port(), "127.0.0.1", CUSocket::Kind::Tcp));
  EXPECT_NE(socket->MainSocket(), first);
  EXPECT_EQ(socket->Attempts(), 2);
  socket->CloseSockets(false);
}

// An unused local port gives ECONNREFUSED; a proxy on that port fails with the proxy code before
// the invalid name matters; an empty host fails without any attempt, so OnConnected is never
// called.
TEST(OutgoingConnectTest, FailureLeavesErrnoOrProxyCode) {
  const uint16_t closed = TestPeers::UnusedPort();
  Common::Ptr<ProbeSocket> socket(new ProbeSocket(true));
  EXPECT_FALSE(socket->Connect(closed, "127.0.0.1", CUSocket::Kind::Tcp));
  EXPECT_EQ(socket->LastError(), ECONNREFUSED);
  socket->SetProxy(closed, true, EProxyType::Socks5, "127.0.0.1", "", "");
  EXPECT_FALSE(socket->Connect(80, "example.invalid", CUSocket::Kind::Tcp));
  EXPECT_EQ(socket->LastError(), ProxyHandshake::kErrorProxyUnreachable);
  EXPECT_FALSE(socket->Connect(80, "", CUSocket::Kind::Tcp));
  EXPECT_EQ(socket->Attempts(), 0);
}

// For UDP, Connect returns true even when the name cannot be resolved, leaving the peer address
// unset, and never calls OnConnected.
TEST(OutgoingConnectTest, UdpOnlyResolvesTheDestination) {
  Common::Ptr<ProbeSocket> socket(new ProbeSocket(true));
  EXPECT_TRUE(socket->Connect(5000, "no-such-host.invalid", CUSocket::Kind::Udp));
  EXPECT_FALSE(socket->PeerAddress().IsSet());
  EXPECT_TRUE(socket->Connect(5000, "127.0.0.1", CUSocket::Kind::Udp));
  EXPECT_EQ(socket->PeerAddress().HostText(), "127.0.0.1");
  EXPECT_EQ(socket->PeerAddress().Port(), 5000);
  EXPECT_EQ(socket->Attempts(), 0);
}

// A stop cuts a handshake short, even one that would wait 30 s for the proxy's reply.
TEST(OutgoingConnectTest, StopEndsAttemptInFlight) {
  TestPeers::FakeProxy proxy({{0, true, ""}});
  Common::Ptr<ProbeSocket> socket(new ProbeSocket(true));
  socket->SetProxy(proxy.Port(), true, EProxyType::Http, "127.0.0.1", "", "");
  auto stop = std::make_shared<CStopEvent>();
  // Connect runs on another thread so the test can signal the stop once the proxy has received the
  // request; the attempt must then return false with ECANCELED.
  auto attempt = std::async(
      std::launch::async, [&] { return socket->Connect(23, "device", CUSocket::Kind::Tcp, stop); });
  ASSERT_TRUE(proxy.WaitReceived(1));
  stop->Signal();
  ASSERT_EQ(attempt.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(attempt.get());
  EXPECT_EQ(socket->LastError(), ECANCELED);
}

// The connect thread against a listener whose connections the socket refuses, so every attempt
// fails and the reconnect loop decides what happens next.
struct Series {
  const char* name;
  // Whether the series retries after a failed attempt.
  bool reconnect;
  // Whether the first attempt comes before the first wait.
  bool connectNow;
  // Wait between attempts in milliseconds.
  int waitMs;
  int attemptsBeforeStop;  // attempts that must happen before the test stops the series
  bool endsByItself;       // without a stop
  bool exact;              // no further attempt may follow (the wait is 10 minutes)
};

class ConnectThreadTest : public testing::TestWithParam<Series> {};

TEST_P(ConnectThreadTest, FollowsReconnectWaitUntilStopped) {
  const Series& s = GetParam();
  TestPeers::EchoServer listener;
  auto gone = std::make_shared<std::promise<void>>();
  std::future<void> ended = gone->get_future();
  auto stop = std::make_shared<CStopEvent>();
  auto attempts = std::make_shared<std::atomic<int>>(0);
  {
    // Refusing every connection turns each attempt into a failure for the reconnect loop to
    // handle.
    Common::Ptr<ProbeSocket> socket(new ProbeSocket(false, gone, attempts));
    socket->SetRemote("127.0.0.1", listener.Port());
    ASSERT_TRUE(CThreadConnectContext::Start(s.reconnect, s.connectNow, stop, socket, s.waitMs));
    ASSERT_TRUE(socket->WaitAttempts(s.attemptsBeforeStop));
  }
  // A series that should not end alone must still be running, its socket not yet destroyed, before
  // the stop is signalled.
  if (!s.endsByItself) {
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    stop->Signal();
  }
  // The thread ends (dropping the socket, whose destructor reports) long before a 10-minute wait.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  if (s.exact) {
    EXPECT_EQ(attempts->load(), s.attemptsBeforeStop);
  } else {
    EXPECT_GE(attempts->load(), s.attemptsBeforeStop);
  }
}

// With a 20 ms wait, four attempts arrive within about 60 ms and more may follow before the stop,
// so that series is not exact; with a 10-minute wait no second attempt can come inside the test,
// so the counts 1, 0 and 1 are exact.
INSTANTIATE_TEST_SUITE_P(
    Series, ConnectThreadTest,
    testing::Values(Series{"RetriesEveryWaitUntilStopped", true, true, 20, 4, false, false},
                    Series{"WaitsBeforeRetrying", true, true, 600000, 1, false, true},
                    Series{"FirstAttemptOnlyAfterWait", true, false, 600000, 0, false, true},
                    Series{"OneAttemptWithoutReconnect", false, true, 600000, 1, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConnectThreadSuccessTest, AcceptedConnectionEndsTheSeries) {
  TestPeers::EchoServer echo;
  auto gone = std::make_shared<std::promise<void>>();
  std::future<void> ended = gone->get_future();
  auto stop = std::make_shared<CStopEvent>();
  auto attempts = std::make_shared<std::atomic<int>>(0);
  Common::Ptr<ProbeSocket> socket(new ProbeSocket(true, gone, attempts));
  socket->SetRemote("127.0.0.1", echo.Port());
  ASSERT_TRUE(CThreadConnectContext::Start(true, true, stop, socket, 20));
  ASSERT_TRUE(socket->WaitAttempts(1));
  EXPECT_TRUE(socket->IsOpen());
  socket->CloseSockets(false);
  // The connect thread's reference is now the only one, so the promise is fulfilled only when that
  // thread ends.
  socket.reset();
  // Only the thread held it: ended without a stop, after one attempt.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(attempts->load(), 1);
}

}  // namespace
