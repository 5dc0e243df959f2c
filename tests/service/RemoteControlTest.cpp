#include "service/RemoteControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Common/ServicePipe.h"
#include "platform/UnixClient.h"
#include "support/CapturedLog.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

std::string Message(size_t size, char fill = 'x') {
  const std::string head = "<proto>", tail = "</proto>";
  return head + std::string(size - head.size() - tail.size(), fill) + tail;
}

std::string ReadAll(std::istream& in) {
  std::string text;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) text.append(buf, static_cast<size_t>(in.gcount()));
  return text;
}

// Exposes the chunk handler, so that chunk boundaries are exact.
class CChunkFed : public CRemoteControl {
 public:
  using CRemoteControl::CRemoteControl;
  using CRemoteControl::OnConnect;
  using CRemoteControl::OnMessage;
};

TEST(RemoteControl, CutsChunksIntoMessages) {
  const std::string big = Message(10000);
  const struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
  } cases[] = {
      {"10000 bytes in three reads", {big.substr(0, 4096), big.substr(4096, 4096), big.substr(8192)}, {big}},
      {"terminator split four and four", {"<proto>a</pr", "oto>"}, {"<proto>a</proto>"}},
      {"two messages in one read", {"<proto>1</proto><proto>2</proto>"}, {"<proto>1</proto>", "<proto>2</proto>"}},
      {"bytes after the end start the next", {"<proto>1</proto><pro", "to>2</proto>"},
       {"<proto>1</proto>", "<proto>2</proto>"}},
      {"terminator right after '<'", {"<proto><</proto>"}, {"<proto><</proto>"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    CChunkFed server([&](std::istream& in) {
      got.push_back(ReadAll(in));
      return true;
    });
    server.OnConnect();
    for (const auto& chunk : c.chunks) EXPECT_TRUE(server.OnMessage(chunk)) << c.what;
    EXPECT_EQ(got, c.messages) << c.what;
  }
}

TEST(RemoteControl, EndsTheConnectionOnEmptyChunkHandlerRefusalOrOverflow) {
  bool answer = true;
  CChunkFed server([&](std::istream&) { return answer; });
  server.OnConnect();
  EXPECT_FALSE(server.OnMessage(""));
  answer = false;
  EXPECT_FALSE(server.OnMessage("<proto/></proto>"));
  // A client that never ends its message is cut off at the cap; a new client starts afresh.
  server.OnConnect();
  const std::string chunk(4096, 'x');
  bool alive = true;
  size_t sent = 0;
  while (alive && sent <= CRemoteControl::kMaxMessage) {
    alive = server.OnMessage(chunk);
    sent += chunk.size();
  }
  EXPECT_FALSE(alive);
  server.OnConnect();
  answer = true;
  EXPECT_TRUE(server.OnMessage("<proto>ok</proto>"));
}

// A real server on a temporary socket whose handler answers each message with its size.
struct RemoteControlSocketTest : ::testing::Test {
  PvxTest::TempFolder temp;
  std::string path = temp / "run/PVX_PIPE6";
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> received;      // guarded by mutex
  std::vector<Platform::Result> written;  // guarded by mutex: each reply's Write
  std::function<void(const std::string&)> beforeReply = [](const std::string&) {};
  CRemoteControl server{[this](std::istream& in) {
    const std::string text = ReadAll(in);
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(text);
    }
    changed.notify_all();
    beforeReply(text);
    const Platform::Result result =
        server.Write("<proto>" + std::to_string(text.size()) + "</proto>\n");
    {
      std::lock_guard<std::mutex> lock(mutex);
      written.push_back(result);
    }
    changed.notify_all();
    return true;
  }};

  void SetUp() override { ASSERT_TRUE(server.Start(path)) << server.LastError().message(); }

  // Reads replies until count have come or a read fails.
  static std::vector<std::string> Replies(Platform::CUnixClient& client, size_t count) {
    Common::CMessageFramer framer;
    std::vector<std::string> out;
    while (out.size() < count) {
      auto read = client.Receive(4000, 10s);
      if (!read.result.ok()) break;
      framer.Feed(read.data);
      while (auto m = framer.Next()) out.push_back(*m);
    }
    return out;
  }

  // Connects once the server listens again (it does after its previous client has gone).
  bool ConnectWhenFree(CServicePipe& pipe) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pipe.Connect()) return true;
      std::this_thread::yield();
    }
    return false;
  }
};

TEST_F(RemoteControlSocketTest, LargeAndPipelinedMessagesGetOneReplyEach) {
  Platform::CUnixClient client;
  ASSERT_TRUE(client.Connect(path, Platform::SocketKind::Stream).ok());
  ASSERT_TRUE(client.Send(Message(10000), 10s).ok());
  EXPECT_EQ(Replies(client, 1), std::vector<std::string>{"<proto>10000</proto>"});
  ASSERT_TRUE(client.Send("<proto>1</proto>\n<proto>22</proto>\n", 10s).ok());
  EXPECT_EQ(Replies(client, 2), (std::vector<std::string>{"<proto>16</proto>", "<proto>17</proto>"}));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(received.size(), 3u);
}

TEST_F(RemoteControlSocketTest, SecondClientIsRefusedAtOnceAndServedLater) {
  CServicePipe first(path), second(path);
  ASSERT_TRUE(first.Connect());
  std::string reply;
  ASSERT_TRUE(first.Transact("<proto>a</proto>", [&](std::string_view r) { reply = r; }));
  EXPECT_EQ(reply, "<proto>16</proto>");
  // The second is told at its first request that another client is served.
  ASSERT_TRUE(second.Connect());
  EXPECT_FALSE(second.Transact("<proto>b</proto>", [&](std::string_view r) { reply = r; }));
  EXPECT_TRUE(second.Refused());
  EXPECT_EQ(reply, "<proto>16</proto>");
  first.Close();
  ASSERT_TRUE(second.Connect());
  EXPECT_TRUE(second.Transact("<proto>b</proto>", [&](std::string_view r) { reply = r; }));
}

TEST_F(RemoteControlSocketTest, SocketIsGroupOnlyAndForeignUsersAreRefused) {
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((temp / "run").c_str(), 0755), 0);
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM)\n"
      "s.settimeout(10)\n"
      "try:\n"
      "  s.connect(sys.argv[1])\n"
      "except PermissionError:\n"
      "  print('denied'); sys.exit(0)\n"
      "try:\n"
      "  s.sendall(b'<proto>x</proto>')\n"
      "  print('reply' if s.recv(100) else 'closed')\n"
      "except OSError:\n"
      "  print('closed')\n";
  auto runAsNobody = [&] {
    const std::string cmd = "setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c \"" +
                            script + "\" " + path;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[64] = {};
    const size_t n = p ? std::fread(buf, 1, sizeof buf - 1, p) : 0;
    if (p) ::pclose(p);
    return std::string(buf, n);
  };
  EXPECT_EQ(runAsNobody(), "denied\n");  // the file mode stops it first
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(runAsNobody(), "closed\n");  // the peer check stops it when the mode would not
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(received.empty());
}

TEST_F(RemoteControlSocketTest, ClientGoneBeforeItsReplyLeavesServerAlive) {
  std::mutex gate;
  std::condition_variable gateChanged;
  bool clientClosed = false;
  beforeReply = [&](const std::string& text) {
    if (text != "<proto>leave</proto>") return;
    std::unique_lock<std::mutex> lock(gate);
    gateChanged.wait_for(lock, 10s, [&] { return clientClosed; });
  };
  {
    Platform::CUnixClient client;
    ASSERT_TRUE(client.Connect(path, Platform::SocketKind::Stream).ok());
    ASSERT_TRUE(client.Send("<proto>leave</proto>", 10s).ok());
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !received.empty(); }));
  }
  {
    std::lock_guard<std::mutex> lock(gate);
    clientClosed = true;
  }
  gateChanged.notify_all();
  CServicePipe next(path);
  ASSERT_TRUE(ConnectWhenFree(next));
  std::string reply;
  EXPECT_TRUE(next.Transact("<proto>x</proto>", [&](std::string_view r) { reply = r; }));
  EXPECT_EQ(reply, "<proto>16</proto>");
  // The reply to the client that had gone failed, saying why; the next one was written.
  {
    // The reply reaches the client before its Write returns: wait for the second record.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return written.size() >= 2; }));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_FALSE(written[0].ok());
    EXPECT_TRUE(written[0].message().starts_with("write error: ")) << written[0].message();
    EXPECT_TRUE(written[1].ok()) << written[1].message();
  }
  server.Stop();
  const Platform::Result stopped = server.Write("<proto>late</proto>");
  EXPECT_EQ(stopped.message(), "write error: the control socket is not running");
}

TEST_F(RemoteControlSocketTest, StopReturnsWithAClientConnectedAndAReplyStuck) {
  server.SetSendTimeout(std::chrono::hours(1));  // only Stop can end the stuck write
  beforeReply = [&](const std::string&) {
    server.Write(std::string(8u << 20, 'r'));  // far more than the socket holds; never read
  };
  Platform::CUnixClient client;
  ASSERT_TRUE(client.Connect(path, Platform::SocketKind::Stream).ok());
  ASSERT_TRUE(client.Send("<proto>x</proto>", 10s).ok());
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !received.empty(); }));
  }
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_NE(::access(path.c_str(), F_OK), 0);  // the socket file is gone
  CServicePipe late(path);
  EXPECT_FALSE(late.Connect());
}

// A control server with short limits on a temporary socket: `answer` turns each request's text
// into its reply; replies that cannot be written are counted.
struct CLimitedControl {
  using Answer = std::function<std::string(const std::string& request)>;
  CLimitedControl(SControlLimits limits, Answer answerWith)
      : answer(std::move(answerWith)),
        server(
            [this](std::istream& in) {
              if (!server.Write(answer(ReadAll(in))).ok()) ++failedWrites;
              return true;
            },
            limits) {}

  PvxTest::TempFolder temp;
  const std::string path = temp / "PVX_PIPE6";
  std::atomic<int> failedWrites{0};
  const Answer answer;
  CRemoteControl server;  // last: stopped first
};

// Clients that stall, each against a server with short limits while another client waits: each
// loses its place at its own limit (never before it), for the reason that limit names, and the
// waiting client is served.
TEST(RemoteControlLimits, EachStallingClientGivesWayAtItsLimitWhileAnotherWaits) {
  const SControlLimits limits{.idle = 1500ms, .message = 200ms, .reply = 200ms};
  const std::string kIdleLine = "it sent nothing for 1500 ms";
  const std::string kMessageLine = "its message was not complete within 200 ms";
  using Act = std::function<void(Platform::CUnixClient&)>;
  const Act nothing = [](Platform::CUnixClient&) {};
  const struct Case {
    const char* what;
    Act act;  // runs on its own thread while the other client waits
    std::chrono::milliseconds limit;
    std::string logged;       // the reason, when the server logs one
    bool replyFails = false;  // the reason: a reply not taken
  } cases[] = {
      {"connects and never sends", nothing, limits.idle, kIdleLine},
      {"half a message, then silence",
       [](Platform::CUnixClient& c) { (void)c.Send("<proto version=\"6.0\"><opera", 10s); }, limits.message,
       kMessageLine},
      {"a byte every 20 ms, never ending",
       [](Platform::CUnixClient& c) {
         const auto until = std::chrono::steady_clock::now() + 10s;
         while (!c.PeerClosed() && c.Send("x", 1s).ok() && std::chrono::steady_clock::now() < until) {
           std::this_thread::sleep_for(20ms);  // the pace of the trickle, not a wait for an event
         }
       },
       limits.message, kMessageLine},
      {"takes its reply, then stays",
       [](Platform::CUnixClient& c) {
         if (c.Send("<proto>x</proto>", 10s).ok()) (void)c.Receive(4000, 10s);
       },
       limits.idle, kIdleLine},
      {"never reads its reply", [](Platform::CUnixClient& c) { (void)c.Send("<proto>big</proto>", 10s); },
       limits.reply, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PvxTest::CapturedLog log;
    // "big" gets far more than the socket holds.
    CLimitedControl control(limits, [](const std::string& request) {
      return request == "<proto>big</proto>" ? Message(8u << 20) : std::string("<proto>ok</proto>");
    });
    ASSERT_TRUE(control.server.Start(control.path)) << control.server.LastError().message();

    const auto began = std::chrono::steady_clock::now();
    Platform::CUnixClient stalling;
    ASSERT_TRUE(stalling.Connect(control.path, Platform::SocketKind::Stream).ok());
    std::thread acting([&] { c.act(stalling); });
    CServicePipe waiting(control.path);
    std::string reply;
    bool served = false;
    while (!served && std::chrono::steady_clock::now() - began < 20s) {
      served = waiting.Connect() && waiting.Transact("<proto>hi</proto>", [&](std::string_view r) { reply = r; });
      if (!served) std::this_thread::sleep_for(10ms);  // refused: the next attempt, as the front end makes
    }
    const auto waited = std::chrono::steady_clock::now() - began;
    acting.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(reply, "<proto>ok</proto>");
    EXPECT_GE(waited, c.limit);
    EXPECT_EQ(log.Count("A control client was dropped"), c.logged.empty() ? 0u : 1u);
    if (!c.logged.empty()) {
      EXPECT_EQ(log.Count(c.logged), 1u);
    }
    EXPECT_EQ(control.failedWrites.load(), c.replyFails ? 1 : 0);
  }
}

// A client that keeps to the front end's pace (a request every so often, each well within the idle
// limit) keeps its place however long it stays.
TEST(RemoteControlLimits, ARegularClientKeepsItsPlace) {
  PvxTest::CapturedLog log;
  CLimitedControl control({.idle = 500ms, .message = 200ms, .reply = 200ms},
                          [](const std::string&) { return std::string("<proto>ok</proto>"); });
  ASSERT_TRUE(control.server.Start(control.path));
  Platform::CUnixClient client;
  ASSERT_TRUE(client.Connect(control.path, Platform::SocketKind::Stream).ok());
  const auto began = std::chrono::steady_clock::now();
  int answered = 0;
  while (std::chrono::steady_clock::now() - began < 1100ms) {  // more than twice the idle limit
    ASSERT_TRUE(client.Send("<proto>GETSTAT</proto>", 10s).ok());
    ASSERT_EQ(client.Receive(4000, 10s).data, "<proto>ok</proto>") << "after " << answered;
    ++answered;
    std::this_thread::sleep_for(20ms);  // the client's own pace
  }
  EXPECT_FALSE(client.PeerClosed());
  EXPECT_EQ(log.Count("A control client was dropped"), 0u);
}

// The front end's client: dropped for its silence, its next request opens the connection again by
// itself and is answered, with no refusal and nothing lost.
TEST(RemoteControlLimits, AClientDroppedForSilenceReconnectsOnItsNextRequest) {
  PvxTest::CapturedLog log;
  std::atomic<int> requests{0};
  CLimitedControl control({.idle = 100ms, .message = 100ms, .reply = 100ms},
                          [&](const std::string&) { return "<proto>" + std::to_string(++requests) + "</proto>"; });
  ASSERT_TRUE(control.server.Start(control.path));
  CServicePipe pipe(control.path);
  ASSERT_TRUE(pipe.Connect());
  std::string reply;
  ASSERT_TRUE(pipe.Transact("<proto>GETSTAT</proto>", [&](std::string_view r) { reply = r; }));
  EXPECT_EQ(reply, "<proto>1</proto>");
  ASSERT_TRUE(log.WaitFor("it sent nothing for 100 ms"));
  EXPECT_TRUE(pipe.Transact("<proto>GETSTAT</proto>", [&](std::string_view r) { reply = r; }));
  EXPECT_EQ(reply, "<proto>2</proto>");
  EXPECT_FALSE(pipe.Refused());
  EXPECT_TRUE(pipe.IsConnected());
}

}  // namespace
