// The mirror listener with real senders on loopback: whole requests however cut, idle and
// overlong senders, the sender cap, a busy port, stop.
#include "service/MirrorServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Poll.h"
#include "platform/Socket.h"
#include "support/CapturedLog.h"
#include "support/LoopbackPeers.h"

namespace {

using namespace std::chrono_literals;

// Upper bound in milliseconds for each wait on the callback or on a close by the server; a passing
// test returns well before it, so it only limits how long a failing one hangs.
constexpr int kWaitMs = 10000;

// A complete request ending in its "</proto>" end tag; cases cut it into pieces or append bytes to
// it and expect exactly this text back.
const std::string kRequest =
    "<proto version=\"6.0\"><operation type=\"MIRROR\"><connection><type>SERVER</type>"
    "<name>mirrored</name></connection></operation></proto>";

// What the callback was given, in order.
class CReceived {
 public:
  // The returned lambda captures this, so this CReceived must outlive every server given the
  // callback; it records each (text, peer) pair under the mutex and wakes any WaitFor.
  CMirrorListener::Callback Callback() {
    return [this](const std::string& text, const std::string& peer) {
      {
        std::lock_guard lock(mutex_);
        got_.emplace_back(text, peer);
      }
      // Notified after the lock is released, so a woken waiter can take the mutex at once.
      changed_.notify_all();
    };
  }
  // Waits until n requests came; all of them (fewer on a time-out).
  std::vector<std::pair<std::string, std::string>> WaitFor(size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate covers requests that arrived before the wait began and spurious wakeups; on a
    // time-out the copy holds fewer than n entries, which callers catch by asserting on its size.
    changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return got_.size() >= n; });
    // Returned as a copy, so the caller reads it without the lock while the server thread may
    // still append.
    return got_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return got_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> got_;
};

// Returns null when resolving or connecting fails, which the stop test uses to see that nothing
// listens on the port any more.
Platform::SocketPtr Connect(uint16_t port) {
  const auto to = Platform::ResolveAddress("127.0.0.1", port, 1, true);
  if (!to) return nullptr;
  return Platform::ConnectTcp(*to).socket;
}

// True when the server closed its end within the wait (the sender sent nothing more).
bool ClosedByServer(const Platform::Socket& socket, int timeoutMs = kWaitMs) {
  // A close by the server makes the socket readable. A poll result of 0 (time-out) or below gives
  // false. Otherwise only a Closed or Failed peek counts, so data still waiting to be read is not
  // taken for a close.
  Platform::PollItem item{socket.Fd(), true};
  if (Platform::Poll(std::span(&item, 1), timeoutMs) <= 0) return false;
  const auto status = Platform::Peek(socket);
  return status == Platform::RecvStatus::Closed || status == Platform::RecvStatus::Failed;
}

// Checks once without waiting: true only when Peek reports neither data nor a close, that is, the
// server still holds the connection.
bool StillOpen(const Platform::Socket& socket) { return Platform::Peek(socket) == Platform::RecvStatus::NothingNow; }

class MirrorServerTest : public ::testing::Test {
 protected:
  // Each server gets a fresh unused port kept in port_ for the test's Connect calls. EXPECT is
  // used because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::unique_ptr<CMirrorServer> StartServer(SMirrorServerLimits limits = {}) {
    auto server = std::make_unique<CMirrorServer>(limits);
    port_ = TestPeers::UnusedPort();
    EXPECT_TRUE(server->Start(port_, received_.Callback()));
    EXPECT_TRUE(server->Listening());
    return server;
  }

  uint16_t port_ = 0;
  CReceived received_;
};

// One server and one CReceived serve every case in turn, so each case must add exactly one
// handed-over request for the running count n to match.
TEST_F(MirrorServerTest, RequestsArriveWholeHoweverTheyAreCut) {
  auto server = StartServer();
  const struct Case {
    const char* what;
    std::vector<std::string> writes;
    bool closeAfter;       // the sender closes after its writes
    std::string expected;  // the text handed over
  } cases[] = {
      {"one write", {kRequest}, false, kRequest},
      {"three writes, the end tag cut", {kRequest.substr(0, 20), kRequest.substr(20, kRequest.size() - 24),
                                         kRequest.substr(kRequest.size() - 4)}, false, kRequest},
      {"bytes after the end are not part of it", {kRequest + "\n<proto>more"}, false, kRequest},
      {"closed before the end: what came", {"<proto version=\"6.0\"><operation"}, true,
       "<proto version=\"6.0\"><operation"},
      {"not XML, then closed", {"hello"}, true, "hello"},
  };
  // Number of requests expected to have been handed over so far.
  size_t n = 0;
  for (const auto& c : cases) {
    auto sender = Connect(port_);
    ASSERT_TRUE(sender) << c.what;
    for (const auto& piece : c.writes) ASSERT_TRUE(TestPeers::SendText(*sender, piece)) << c.what;
    if (c.closeAfter) sender->Shutdown();
    // Cases without closeAfter rely on the end tag alone to finish the request.
    const auto got = received_.WaitFor(++n);
    ASSERT_EQ(got.size(), n) << c.what;
    // In the three-write case the pieces have 20, size-24 and 4 bytes, which add up to the whole;
    // the last 4 bytes lie inside the end tag, so the request can finish only when the last piece
    // arrives.
    EXPECT_EQ(got.back().first, c.expected) << c.what;
    EXPECT_EQ(got.back().second, "127.0.0.1") << c.what;
    if (!c.closeAfter) {
      // The server closes a finished sender even though the sender keeps its end open; with the
      // size check above, this shows the bytes after the end tag never became a second request.
      EXPECT_TRUE(ClosedByServer(*sender)) << c.what;
    }
  }
}

TEST_F(MirrorServerTest, AnIdleSenderIsDroppedWhileOthersAreServed) {
  SMirrorServerLimits limits;
  limits.requestTimeout = 3000ms;
  auto server = StartServer(limits);
  // idle sends nothing, partial sends a fragment, and whole sends a full request last but must be
  // served first.
  auto idle = Connect(port_);
  auto partial = Connect(port_);
  ASSERT_TRUE(idle && partial);
  ASSERT_TRUE(TestPeers::SendText(*partial, "<proto><operation"));
  auto whole = Connect(port_);
  ASSERT_TRUE(whole && TestPeers::SendText(*whole, kRequest));

  auto got = received_.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, kRequest);
  // idle is still open here, so whole was served while idle and partial still held their places.
  EXPECT_TRUE(StillOpen(*idle)) << "served only after the idle sender was dropped";

  // At their deadline: the silent one goes without a word, the other one's bytes are handed over.
  EXPECT_TRUE(ClosedByServer(*idle));
  EXPECT_TRUE(ClosedByServer(*partial));
  got = received_.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].first, "<proto><operation");
  // idle, already closed, produced no callback: a sender that sent nothing hands over no empty
  // text.
  EXPECT_EQ(received_.Count(), 2u);
}

TEST_F(MirrorServerTest, SendersBeyondTheCapWaitForAPlace) {
  SMirrorServerLimits limits;
  limits.requestTimeout = 1000ms;
  // With one place, waiting's connection is accepted by the system but its request is read only
  // after idle's deadline frees the place; the order in got proves this.
  limits.maxSenders = 1;
  auto server = StartServer(limits);
  auto idle = Connect(port_);
  ASSERT_TRUE(idle);
  // Its bytes are handed over at its deadline, which frees the one place.
  ASSERT_TRUE(TestPeers::SendText(*idle, "x"));
  auto waiting = Connect(port_);
  ASSERT_TRUE(waiting && TestPeers::SendText(*waiting, kRequest));
  // This wait must cover idle's 1000 ms deadline before waiting's request can come.
  const auto got = received_.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "x");
  EXPECT_EQ(got[1].first, kRequest);
}

// Long enough never to end within a test's waits: only the behaviour under test closes a sender.
constexpr auto kNever = 600000ms;

TEST_F(MirrorServerTest, ASilentSenderGoesAtTheFirstBytesDeadlineWhileASlowOneKeepsItsPlace) {
  SMirrorServerLimits limits;
  // The 300 ms limit applies only to a sender that has sent nothing yet; slow sent 10 bytes, so
  // its deadline becomes requestTimeout, which is kNever.
  limits.firstBytesTimeout = 300ms;
  limits.requestTimeout = kNever;
  auto server = StartServer(limits);
  auto silent = Connect(port_);
  auto slow = Connect(port_);
  ASSERT_TRUE(silent && slow && TestPeers::SendText(*slow, kRequest.substr(0, 10)));
  EXPECT_TRUE(ClosedByServer(*silent));
  EXPECT_TRUE(StillOpen(*slow)) << "a sender that began is given the whole request time";
  ASSERT_TRUE(TestPeers::SendText(*slow, kRequest.substr(10)));
  const auto got = received_.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, kRequest);
}

TEST_F(MirrorServerTest, OneSourceHoldsOnlyItsShareOfPlaces) {
  SMirrorServerLimits limits;
  limits.firstBytesTimeout = kNever;
  limits.requestTimeout = kNever;
  limits.maxPerSource = 2;
  auto server = StartServer(limits);
  auto first = Connect(port_);
  auto second = Connect(port_);
  // first sends "x", so its later Shutdown hands over a request that WaitFor(1) can see.
  ASSERT_TRUE(first && second && TestPeers::SendText(*first, "x"));
  auto third = Connect(port_);
  ASSERT_TRUE(third);
  // The server may have closed it before its request goes out: the send may fail, and either way
  // nothing of it is handed over.
  TestPeers::SendText(*third, kRequest);
  EXPECT_TRUE(ClosedByServer(*third)) << "one past the share is closed at once";
  EXPECT_TRUE(StillOpen(*second));
  // A place of that source comes free when one of its senders ends.
  first->Shutdown();
  ASSERT_EQ(received_.WaitFor(1).size(), 1u);
  auto next = Connect(port_);
  ASSERT_TRUE(next && TestPeers::SendText(*next, kRequest));
  const auto got = received_.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].first, kRequest);
}

TEST_F(MirrorServerTest, AFullTableGivesTheOldestSilentPlaceToANewSender) {
  SMirrorServerLimits limits;
  limits.firstBytesTimeout = kNever;
  limits.requestTimeout = kNever;
  // oldest and younger fill both places without sending anything; the third sender's arrival must
  // then close oldest, not younger, and its request is served.
  limits.maxSenders = 2;
  auto server = StartServer(limits);
  auto oldest = Connect(port_);
  auto younger = Connect(port_);
  ASSERT_TRUE(oldest && younger);
  auto sender = Connect(port_);
  ASSERT_TRUE(sender && TestPeers::SendText(*sender, kRequest));
  const auto got = received_.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, kRequest);
  EXPECT_TRUE(ClosedByServer(*oldest));
  EXPECT_TRUE(StillOpen(*younger));
}

TEST_F(MirrorServerTest, AnOverlongRequestIsCutAtTheCapAndTheSenderDropped) {
  SMirrorServerLimits limits;
  // The 308 bytes contain no end tag within the first 64, so the text is cut at 64 'a' characters
  // and the end tag that follows is never read.
  limits.maxRequest = 64;
  auto server = StartServer(limits);
  auto sender = Connect(port_);
  ASSERT_TRUE(sender && TestPeers::SendText(*sender, std::string(300, 'a') + "</proto>"));
  const auto got = received_.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, std::string(64, 'a'));
  EXPECT_TRUE(ClosedByServer(*sender));
}

TEST_F(MirrorServerTest, ACallbackThatThrowsIsLoggedAndTheNextRequestServed) {
  PvxTest::CapturedLog log;
  auto inner = received_.Callback();
  CMirrorServer server;  // stopped before `inner` goes
  const uint16_t port = TestPeers::UnusedPort();
  // Throws only for "boom"; every other text is passed on to inner, so only "fine" is recorded.
  ASSERT_TRUE(server.Start(port, [&](const std::string& text, const std::string& peer) {
    if (text == "boom") throw std::runtime_error("store write failed");
    inner(text, peer);
  }));
  // Each sender shuts down after its text, so with no end tag the close ends the request.
  for (const std::string text : {"boom", "fine"}) {
    auto sender = Connect(port);
    ASSERT_TRUE(sender && TestPeers::SendText(*sender, text));
    sender->Shutdown();
  }
  const auto got = received_.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "fine");
  // The log line names the peer and carries the exception's message.
  EXPECT_EQ(log.Count("Mirror connection request from 127.0.0.1 could not be handled: store write failed"), 1u);
}

TEST_F(MirrorServerTest, ABusyPortIsLoggedAndLeavesTheServerIdle) {
  PvxTest::CapturedLog log;
  const uint16_t port = TestPeers::UnusedPort();
  // The port is held by another listener for the server's lifetime in this test.
  const auto taken = Platform::ListenAll(Platform::IpSocketKind::Tcp, port, 1);
  ASSERT_TRUE(taken.v4);
  CMirrorServer server;
  // Start still returns true here: its result reports the server thread, while Listening shows
  // that the port could not be bound.
  EXPECT_TRUE(server.Start(port, received_.Callback()));
  EXPECT_FALSE(server.Listening());
  EXPECT_EQ(log.Count("Unable to start listening to local TCP port " + std::to_string(port) +
                      ", please, make sure it is allowed in your firewall."),
            1u);
  // Stop must end the thread even though nothing was listening.
  server.Stop();
}

TEST_F(MirrorServerTest, StopEndsTheThreadAndItsSendersAtOnce) {
  auto server = StartServer();
  // A second Start on a running server is refused.
  EXPECT_FALSE(server->Start(port_, received_.Callback())) << "a second thread";
  auto sender = Connect(port_);
  ASSERT_TRUE(sender && TestPeers::SendText(*sender, "<proto>"));
  // The sender holds an unfinished "<proto>" when Stop runs; the zero count below shows that such
  // bytes are not handed over on a stop.
  server->Stop();
  EXPECT_FALSE(server->Listening());
  EXPECT_TRUE(ClosedByServer(*sender));
  EXPECT_FALSE(Connect(port_)) << "still listening";
  EXPECT_EQ(received_.Count(), 0u);
  // A second Stop on a stopped server must be harmless.
  server->Stop();
  // A stopped server cannot be started again.
  EXPECT_FALSE(server->Start(port_, received_.Callback())) << "started after its stop";
}

}  // namespace
