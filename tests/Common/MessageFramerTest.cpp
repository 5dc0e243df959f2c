// Tests of CMessageFramer: messages cut at "</proto>" whatever the reads look like.
#include "Common/MessageFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::CMessageFramer;

std::vector<std::string> Drain(CMessageFramer& framer) {
  std::vector<std::string> out;
  while (auto message = framer.Next()) {
    out.push_back(*message);
  }
  return out;
}

// Feeds the chunks in order and returns every message taken after the last one.
std::vector<std::string> FeedAll(CMessageFramer& framer, const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    EXPECT_TRUE(framer.Feed(chunk).ok());
    for (auto& m : Drain(framer)) {
      out.push_back(m);
    }
  }
  return out;
}

const std::string kA = "<proto version=\"6.0\">\n<operation type=\"GETSTAT\" />\n</proto>";
const std::string kLf = "\n";
const std::string kB = "<proto><operation type=\"ADD\"><x>&lt;/proto&gt;</x></operation></proto>";

struct ChunkCase {
  const char* what;
  std::vector<std::string> chunks;
  std::vector<std::string> messages;
  size_t pending;
};

TEST(MessageFramer, CutsAtTerminatorWhateverTheReads) {
  const std::vector<ChunkCase> cases = {
      {"one message, one read", {kA + kLf}, {kA}, 0},
      {"terminator split inside", {"<p>x</pro", "to>"}, {"<p>x</proto>"}, 0},
      {"terminator split after '<'", {"<p>x<", "/proto>\n"}, {"<p>x</proto>"}, 0},
      {"two messages in one read", {kA + kLf + kB}, {kA, kB}, 0},
      {"rest kept for the next message", {kA + kLf + "<proto><oper", "ation/></proto>"},
       {kA, "<proto><operation/></proto>"}, 0},
      {"rest still incomplete", {kB + "<proto>abc"}, {kB}, 10},
      {"line feed in the next read belongs to the message", {"<a></proto>", "\n<b></proto>"},
       {"<a></proto>", "<b></proto>"}, 0},
      {"only one line feed is taken", {"<a></proto>", "\n\n"}, {"<a></proto>"}, 1},
      {"a line feed later on is kept", {"<a></proto>", "x", "\n"}, {"<a></proto>"}, 2},
      {"false starts before the terminator", {"</pro</prot", "o</proto>"}, {"</pro</proto</proto>"}, 0},
      {"no terminator yet", {"<proto>", "<operation/>"}, {}, 19},
      {"empty reads change nothing", {"", "<a></proto>", ""}, {"<a></proto>"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CMessageFramer framer(1024);
    EXPECT_EQ(FeedAll(framer, c.chunks), c.messages);
    EXPECT_EQ(framer.Pending(), c.pending);
  }
}

// Every way of cutting a stream of three messages into two reads, and byte by byte, gives the
// same three messages.
TEST(MessageFramer, AnySplitOfTheStreamGivesTheSameMessages) {
  const std::string stream = kA + kLf + kB + kA + kLf;
  const std::vector<std::string> expected = {kA, kB, kA};
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    CMessageFramer framer(1024);
    EXPECT_EQ(FeedAll(framer, {stream.substr(0, cut), stream.substr(cut)}), expected);
    EXPECT_EQ(framer.Pending(), 0u);
  }
  CMessageFramer framer(1024);
  std::vector<std::string> bytes;
  for (char ch : stream) {
    bytes.emplace_back(1, ch);
  }
  EXPECT_EQ(FeedAll(framer, bytes), expected);
}

TEST(MessageFramer, MessagesLongerThanTheCapAreRefused) {
  const std::string msg = "<p>0123456789</proto>";  // 21 bytes
  {
    CMessageFramer framer(msg.size());
    EXPECT_EQ(FeedAll(framer, {msg}), std::vector<std::string>{msg}) << "exactly the cap fits";
  }
  {
    CMessageFramer framer(msg.size() - 1);
    EXPECT_FALSE(framer.Feed(msg).ok()) << "complete but one byte too long";
    EXPECT_FALSE(framer.Next());
  }
  {
    // A peer that never sends the terminator is stopped at the cap, whatever its read sizes.
    CMessageFramer framer(100);
    Platform::Result r;
    int reads = 0;
    while (r.ok() && reads < 1000) {
      r = framer.Feed("0123456789abc");
      ++reads;
    }
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(reads, 8);  // 7 reads hold 91 bytes, the 8th passes 100
    EXPECT_TRUE(framer.Failed());
    EXPECT_FALSE(framer.Feed("</proto>").ok()) << "stays failed";
    framer.Reset();
    EXPECT_EQ(FeedAll(framer, {msg}), std::vector<std::string>{msg}) << "usable after Reset";
  }
  {
    // A huge read holding many small messages is fine: the cap is per message.
    CMessageFramer framer(32);
    std::string many;
    for (int i = 0; i < 100; ++i) {
      many += msg;
    }
    EXPECT_EQ(FeedAll(framer, {many}).size(), 100u);
  }
}

}  // namespace
