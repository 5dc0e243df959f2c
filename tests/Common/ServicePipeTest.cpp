/*
 * Tests CServicePipe against CScriptedService, a stream Unix-socket server that answers the nth
 * request with the nth canned reply, written in the pieces given. Transact sends a request and
 * passes each complete reply, cut at "</proto>" without its line feed, to the callback. The tests
 * cover a large reply, replies split across writes, timeouts that close the connection, a
 * reconnect that drops leftover bytes, and an absent or stopped service. They also cover a second
 * client being refused with the busy reply while the first client is served.
 */
#include "Common/ServicePipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/UnixServer.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// A scripted service: answers each request with the next canned reply, written as given (possibly
// several pieces), or not at all.
class CScriptedService : public Platform::CUnixServer {
 public:
  // A client the server does not serve gets CServicePipe's busy reply, which the pipe reports
  // through Refused().
  CScriptedService() : CUnixServer(Platform::SocketKind::Stream) { SetRefusal(CServicePipe::BusyReply()); }
  ~CScriptedService() override { Stop(); }
  std::vector<std::vector<std::string>> replies;  // set before clients connect
  std::atomic<int> requests{0};

 protected:
  bool OnData(std::string_view) override {
    // The request count picks the reply. Requests beyond the list get no reply, and a failed send
    // returns false.
    const int n = requests++;
    if (static_cast<size_t>(n) < replies.size()) {
      for (const auto& piece : replies[static_cast<size_t>(n)]) {
        if (!Send(piece, SendMode::Wait).ok()) return false;
      }
    }
    return true;
  }
};

struct ServicePipeTest : ::testing::Test {
  PvxTest::TempFolder temp;
  std::string path = temp / "PVX_PIPE6";
  CScriptedService service;
  std::vector<std::string> got;
  CServicePipe::OnReply collect = [this](std::string_view r) { got.emplace_back(r); };
};

TEST_F(ServicePipeTest, LargeReplyIsHandedOnOnceWhole) {
  // The reply is 7 + 8985 + 8 = 9000 bytes, sent in one write with a line feed and handed on once
  // without it.
  const std::string big = "<proto>" + std::string(9000 - 15, 'y') + "</proto>";
  service.replies = {{big + "\n"}};
  ASSERT_TRUE(service.Start(path).ok());
  CServicePipe pipe(path);
  ASSERT_TRUE(pipe.Connect());
  ASSERT_TRUE(pipe.Transact("<proto>GETLIST</proto>", collect));
  EXPECT_EQ(got, std::vector<std::string>{big});
}

TEST_F(ServicePipeTest, ReplyPiecesAndLeftoversMakeWholeReplies) {
  // The first write brings a reply split at its terminator plus the start of the next one.
  service.replies = {{"<proto>1</pro", "to>\n<proto>2"}, {"</proto>\n"}};
  ASSERT_TRUE(service.Start(path).ok());
  CServicePipe pipe(path);
  ASSERT_TRUE(pipe.Connect());
  ASSERT_TRUE(pipe.Transact("<proto>a</proto>", collect));
  ASSERT_TRUE(pipe.Transact("<proto>b</proto>", collect));
  EXPECT_EQ(got, (std::vector<std::string>{"<proto>1</proto>", "<proto>2</proto>"}));
}

// Connects once the server serves again (it does after it has seen the previous client go).
bool ConnectWhenFree(CServicePipe& pipe) {
  // Retries without pausing for up to 10 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (pipe.Connect()) return true;
  }
  return false;
}

TEST_F(ServicePipeTest, EveryWaitIsBounded) {
  service.replies = {{"<proto>half"}};  // a reply that never ends, then silence
  ASSERT_TRUE(service.Start(path).ok());
  // With a 50 ms limit, the unfinished reply makes Transact fail, and the connection is then
  // closed.
  CServicePipe pipe(path, 50ms);
  ASSERT_TRUE(pipe.Connect());
  EXPECT_FALSE(pipe.Transact("<proto>a</proto>", collect));
  EXPECT_FALSE(pipe.IsConnected());
  EXPECT_FALSE(pipe.Transact("<proto>b</proto>", collect));  // closed: fails without waiting
  ASSERT_TRUE(ConnectWhenFree(pipe));
  // This is request index 1, which has no canned reply, so the service stays silent.
  EXPECT_FALSE(pipe.Transact("<proto>c</proto>", collect));  // no reply at all
  EXPECT_TRUE(got.empty());
}

TEST_F(ServicePipeTest, ConnectForgetsTheOldConnectionsBytes) {
  // If "<proto>stale" were kept after the reconnect, it would come before the next reply and spoil
  // it.
  service.replies = {{"<proto>1</proto>\n<proto>stale"}, {"<proto>2</proto>\n"}};
  ASSERT_TRUE(service.Start(path).ok());
  CServicePipe pipe(path);
  ASSERT_TRUE(pipe.Connect());
  ASSERT_TRUE(pipe.Transact("<proto>a</proto>", collect));
  ASSERT_TRUE(ConnectWhenFree(pipe));
  ASSERT_TRUE(pipe.Transact("<proto>b</proto>", collect));
  EXPECT_EQ(got, (std::vector<std::string>{"<proto>1</proto>", "<proto>2</proto>"}));
}

TEST_F(ServicePipeTest, ServiceStoppingOrAbsentFailsTheTransaction) {
  CServicePipe pipe(path);
  EXPECT_FALSE(pipe.Connect());  // nothing there
  ASSERT_TRUE(service.Start(path).ok());
  ASSERT_TRUE(pipe.Connect());
  // After Stop, the transaction fails and the pipe counts itself closed.
  service.Stop();
  EXPECT_FALSE(pipe.Transact("<proto>a</proto>", collect));
  EXPECT_FALSE(pipe.IsConnected());
}

TEST_F(ServicePipeTest, SecondClientLearnsItWasRefusedAndTheFirstGoesOn) {
  service.replies = {{"<proto>1</proto>\n"}, {"<proto>2</proto>\n"}, {"<proto>3</proto>\n"}};
  ASSERT_TRUE(service.Start(path).ok());
  CServicePipe first(path), second(path);
  ASSERT_TRUE(first.Connect());
  ASSERT_TRUE(first.Transact("<proto>a</proto>", collect));
  // Request b never reaches OnData, so c gets reply 2 and d gets reply 3.
  ASSERT_TRUE(second.Connect());  // queued, then refused
  EXPECT_FALSE(second.Transact("<proto>b</proto>", collect));
  EXPECT_TRUE(second.Refused());
  EXPECT_FALSE(second.IsConnected());
  ASSERT_TRUE(first.Transact("<proto>c</proto>", collect));
  EXPECT_FALSE(first.Refused());
  first.Close();
  // Once the first client has closed, the server serves the next one straight away.
  ASSERT_TRUE(second.Connect());  // at once: no retry needed
  EXPECT_TRUE(second.Transact("<proto>d</proto>", collect));
  EXPECT_FALSE(second.Refused());
  EXPECT_EQ(got, (std::vector<std::string>{"<proto>1</proto>", "<proto>2</proto>", "<proto>3</proto>"}));
}

}  // namespace
