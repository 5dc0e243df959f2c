#include "engine/net/AcceptLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../SocketTestKit.h"
#include "engine/net/USocket.h"
#include "platform/ThreadStart.h"

namespace {

using Kind = CUSocket::Kind;

// What a listener saw, shared with the test.
struct Seen {
  SocketTestKit::Record record;
  bool held = false;  // OnIncoming waits while this is true
  int incoming = 0;   // OnIncoming calls begun
  int left = 0;       // OnIncoming calls ended
  int inside = 0;     // OnIncoming calls under way
  int mostInside = 0;
  int closes = 0;
  int disconnects = 0;
  bool destroyed = false;
};

// A listener that counts its OnIncoming calls, holds them while the test says so and turns every
// connection away.
class Listener : public CUSocket {
 public:
  using Hook = std::function<void(Listener&)>;
  // during runs inside OnIncoming, after the hold.
  explicit Listener(std::shared_ptr<Seen> seen, Hook during = {})
      : seen_(std::move(seen)), during_(std::move(during)) {}
  ~Listener() override {
    seen_->record.Change([&] { seen_->destroyed = true; });
  }

 protected:
  bool OnIncoming(Platform::SocketPtr /*socket*/, const Platform::SocketAddress& /*address*/) override {
    seen_->record.Change([&] {
      ++seen_->incoming;
      seen_->mostInside = std::max(seen_->mostInside, ++seen_->inside);
    });
    EXPECT_TRUE(seen_->record.WaitFor([&] { return !seen_->held; }));
    if (during_) during_(*this);
    seen_->record.Change([&] {
      --seen_->inside;
      ++seen_->left;
    });
    return false;
  }
  void OnClose() override {
    seen_->record.Change([&] { ++seen_->closes; });
    CUSocket::OnClose();
  }
  void OnDisconnected() override {
    seen_->record.Change([&] { ++seen_->disconnects; });
  }

 private:
  std::shared_ptr<Seen> seen_;
  const Hook during_;
};
using ListenerPtr = boost::intrusive_ptr<Listener>;

size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// For states that no event announces (a thread's end, a flag set inside a call that then waits):
// looks again every millisecond, up to the kit's bound.
bool Eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + SocketTestKit::kWait;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A listening socket on a free port and what it saw; closed and checked for its end by the
// destructor.
struct Listening {
  explicit Listening(Listener::Hook during = {}, bool held = false) {
    seen->held = held;
    socket = new Listener(seen, std::move(during));
    port = SocketTestKit::ListenOnFreePort(*socket, Kind::Tcp);
  }
  ~Listening() {
    socket->CloseSockets(false);
    socket.reset();
    EXPECT_TRUE(seen->record.WaitFor([&] { return seen->destroyed; }))
        << "a registration or an accept thread still holds the listener";
  }
  template <class F>
  auto Read(F read) {
    return seen->record.Read([&] { return read(*seen); });
  }

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  ListenerPtr socket;
  uint16_t port = 0;
};

TEST(AcceptLoop, ListenersShareOneThreadAndEachAccepts) {
  std::vector<std::unique_ptr<Listening>> listening;
  listening.push_back(std::make_unique<Listening>());
  ASSERT_NE(listening.back()->port, 0);
  // The first may have started the process's loop (and a sanitizer its own thread with it).
  const size_t before = ThreadCount();
  for (int i = 1; i < 20; ++i) {
    listening.push_back(std::make_unique<Listening>());
    ASSERT_NE(listening.back()->port, 0);
  }
  EXPECT_LE(ThreadCount(), before);

  std::vector<Platform::SocketPtr> clients;
  for (const auto& l : listening) {
    clients.push_back(SocketTestKit::Connect("127.0.0.1", l->port));
    ASSERT_TRUE(clients.back());
  }
  for (size_t i = 0; i < listening.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(listening[i]->seen->record.WaitFor([&] { return listening[i]->seen->left == 1; }));
  }
  // The accept threads end once their connections are taken.
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= before; }))
      << ThreadCount() << " threads, " << before << " before";
}

TEST(AcceptLoop, AHeldListenerDelaysNoOtherAndTakesItsNextClientOnceReleased) {
  Listening held({}, true);
  Listening other;
  ASSERT_NE(held.port, 0);
  ASSERT_NE(other.port, 0);

  Platform::SocketPtr first = SocketTestKit::Connect("127.0.0.1", held.port);
  ASSERT_TRUE(first);
  ASSERT_TRUE(held.seen->record.WaitFor([&] { return held.seen->incoming == 1; }));
  Platform::SocketPtr second = SocketTestKit::Connect("127.0.0.1", held.port);
  ASSERT_TRUE(second);

  Platform::SocketPtr elsewhere = SocketTestKit::Connect("127.0.0.1", other.port);
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(other.seen->record.WaitFor([&] { return other.seen->left == 1; }))
      << "the other listener waited behind the held one";
  EXPECT_EQ(held.Read([](const Seen& s) { return s.incoming; }), 1);

  held.seen->record.Change([&] { held.seen->held = false; });
  EXPECT_TRUE(held.seen->record.WaitFor([&] { return held.seen->left == 2; }));
  EXPECT_EQ(held.Read([](const Seen& s) { return s.mostInside; }), 1);
}

TEST(AcceptLoop, CloseWaitsForAnIncomingOnAnotherThreadAndNoneFollows) {
  {
    Listening held({}, true);
    ASSERT_NE(held.port, 0);
    Platform::SocketPtr first = SocketTestKit::Connect("127.0.0.1", held.port);
    ASSERT_TRUE(first);
    ASSERT_TRUE(held.seen->record.WaitFor([&] { return held.seen->incoming == 1; }));
    Platform::SocketPtr queued = SocketTestKit::Connect("127.0.0.1", held.port);
    ASSERT_TRUE(queued);

    int leftAtReturn = -1;
    std::thread closer([&] {
      held.socket->CloseSockets(true);
      leftAtReturn = held.Read([](const Seen& s) { return s.left; });
    });
    // The close has begun (it let go of the sockets) and waits for the held call.
    EXPECT_TRUE(Eventually([&] { return !held.socket->IsOpen(); }));
    held.seen->record.Change([&] { held.seen->held = false; });
    closer.join();
    EXPECT_EQ(leftAtReturn, 1);
    EXPECT_EQ(held.Read([](const Seen& s) { return s.disconnects; }), 1);
    // The queued client is never handed over, up to the listener's end (the destructor waits).
  }

  // A close from inside OnIncoming returns.
  Listening closing([](Listener& self) { self.CloseSockets(true); });
  ASSERT_NE(closing.port, 0);
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", closing.port);
  ASSERT_TRUE(client);
  EXPECT_TRUE(closing.seen->record.WaitFor(
      [&] { return closing.seen->left == 1 && closing.seen->disconnects == 1; }));
  EXPECT_FALSE(closing.socket->IsOpen());
}

TEST(AcceptLoop, NoIncomingFollowsAClose) {
  // A client comes as its listener closes, the loop's report of it racing the close.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::shared_ptr<Seen> seen;
    int atClose = 0;
    {
      Listening l;
      ASSERT_NE(l.port, 0);
      seen = l.seen;
      Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", l.port);
      ASSERT_TRUE(client);
      l.socket->CloseSockets(true);
      atClose = l.Read([](const Seen& s) { return s.incoming; });
      EXPECT_EQ(l.Read([](const Seen& s) { return s.left; }), atClose);
    }
    // The listener has ended: nothing holds it that could call it again.
    EXPECT_EQ(seen->record.Read([&] { return seen->incoming; }), atClose);
  }
}

TEST(AcceptLoop, ARefusedAcceptThreadLeavesTheClientQueuedUntilOneStarts) {
  Listening l;
  ASSERT_NE(l.port, 0);
  Platform::FailNextThreadStart("accept", 2);
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", l.port);
  ASSERT_TRUE(client);
  EXPECT_TRUE(l.seen->record.WaitFor([&] { return l.seen->left == 1; }));
  // Both refusals were used up by this listener's connection.
  EXPECT_NO_THROW(Platform::CheckThreadStart("accept"));
  Platform::FailNextThreadStart("accept", 0);
}

TEST(AcceptLoop, AFailedListeningSocketEndsItsListenerWithOneClose) {
  Listening l;
  ASSERT_NE(l.port, 0);
  l.socket->MainSocket()->Shutdown();
  EXPECT_TRUE(l.seen->record.WaitFor([&] { return l.seen->closes == 1 && l.seen->disconnects == 1; }));
  EXPECT_FALSE(l.socket->IsOpen());
  EXPECT_EQ(l.Read([](const Seen& s) { return s.closes; }), 1);
}

// A loop of its own: its thread cannot start at first, and the next registration starts it.
TEST(AcceptLoop, ARegistrationFailsWhileTheLoopCannotRunAndTheNextStartsIt) {
  Platform::ListenSockets sockets = Platform::ListenAll(Kind::Tcp, 0, 5);
  ASSERT_TRUE(sockets.v4);
  const uint16_t port = Platform::LocalAddress(*sockets.v4).Port();
  SocketTestKit::Record record;
  int taken = 0;
  const AcceptLoop::Burst burst = [&](const SocketWorkerPtr&, bool) {
    while (Platform::Accept(*sockets.v4).socket) {
      record.Change([&] { ++taken; });
    }
    return true;
  };
  AcceptLoop loop;
  Platform::FailNextThreadStart("accept loop");
  int error = 0;
  EXPECT_EQ(loop.Add({sockets.v4}, burst, error), 0u);
  EXPECT_EQ(error, EAGAIN);

  const uint64_t id = loop.Add({sockets.v4}, burst, error);
  ASSERT_NE(id, 0u);
  Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port);
  ASSERT_TRUE(client);
  EXPECT_TRUE(record.WaitFor([&] { return taken == 1; }));
  if (const SocketWorkerPtr running = loop.Remove(id)) {
    running->WaitDone(CUSocket::kAcceptStopWaitMs);
  }
}

}  // namespace
