// The port's device-bound stream alone: what each transition does to the items around it, with
// the device and the clock played by the test.
#include "engine/port/WriteStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kBound = 30ms;

// Plays the port around a stream, one step at a time, and writes down what happened:
//   w:BYTES   bytes taken for the device (Append)
//   o:BYTES   bytes ahead of every item (PutFront: a port buffer at an open, a direct write's rest)
//   m         a change: logs <N>, the mark it waits behind (0: made at once)
//   e         a session's end
//   u:N       the device holds N bytes it has not sent (0: it sent them)
//   t:MS      the clock moves on
//   d, d:N    the device takes the head (at most N bytes): logs them and "|"
//   h, T:N    a writer takes the head and, after a while without the lock, says the device took N
//   r         the writer looks at the first mark: logs [N when it is reached, -K for what it threw
//             away (the stream's bytes and the device's)
//   l         the writer has made the reached mark's changes: logs ]
//   x         d, l and r until nothing moves
//   f         a later session's flow control goes off: logs {-K} for an ended session's bytes
//   p         a purge: logs {pK}, the bytes thrown away
//   c         a close: logs {c:BYTES}, the bytes handed back, and {-K} for those it threw away
//   k:N       a late Release of mark N: logs {stale} when the stream knows it no more
//   L         logs {L=K}, the load against the limit
//   ?         logs the writer's plan: {W|H|-, bound}
class Driver {
 public:
  std::string Run(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) Step(step);
    return log_;
  }
  CWriteStream& Stream() { return stream_; }

 private:
  static size_t Number(const std::string& step) { return std::stoul(step.substr(2)); }

  CWriteStream::Clock::time_point Now() const { return CWriteStream::Clock::time_point{} + now_; }

  bool Take(size_t most) {
    const std::span<const uint8_t> head = stream_.Head();
    const size_t n = std::min(most, head.size());
    if (n == 0) return false;
    log_.append(head.begin(), head.begin() + static_cast<long>(n));
    log_ += "|";
    stream_.Took(n);
    return true;
  }
  bool Let() {
    if (reached_ == 0) return false;
    EXPECT_TRUE(stream_.Release(reached_));
    reached_ = 0;
    log_ += "]";
    return true;
  }
  bool Look() {
    if (reached_ != 0) return false;
    const CWriteStream::Reached r = stream_.Reach(Now(), kBound, device_);
    if (r.mark == 0) return false;
    reached_ = r.mark;
    log_ += "[" + std::to_string(r.mark);
    size_t dropped = r.dropped;
    if (r.discardDevice) dropped += std::exchange(device_, 0);
    if (dropped != 0) log_ += "-" + std::to_string(dropped);
    return true;
  }

  void Step(const std::string& step) {
    const std::string arg = step.size() > 2 ? step.substr(2) : "";
    const auto* bytes = reinterpret_cast<const uint8_t*>(arg.data());
    switch (step[0]) {
      case 'w': stream_.Append(bytes, arg.size()); break;
      case 'o': stream_.PutFront(bytes, arg.size()); break;
      case 'm': log_ += "<" + std::to_string(stream_.MarkChange(Busy()).mark) + ">"; break;
      case 'e': stream_.EndSession(Busy()); break;
      case 'u': device_ = Number(step); break;
      case 't': now_ += std::chrono::milliseconds(Number(step)); break;
      case 'd': Take(arg.empty() ? SIZE_MAX : Number(step)); break;
      case 'h': {
        const std::span<const uint8_t> head = stream_.Head();
        claimed_.assign(head.begin(), head.end());
        claim_ = head;
        claimedPurged_ = false;
        break;
      }
      case 'T': {
        // The writer's bytes stayed put while it wrote without the lock.
        EXPECT_EQ(std::vector<uint8_t>(claim_.begin(), claim_.end()), claimed_);
        if (!claimedPurged_) {
          const size_t n = Number(step);
          log_.append(claimed_.begin(), claimed_.begin() + static_cast<long>(n));
          log_ += "|";
          stream_.Took(n);
        }
        claim_ = {};
        break;
      }
      case 'r': Look(); break;
      case 'l': Let(); break;
      case 'x':
        for (int i = 0; i < 100 && (Take(SIZE_MAX) || Let() || Look()); ++i) {
        }
        break;
      case 'f':
        if (stream_.DropEndedSessions(device_)) stream_.AddDropped(std::exchange(device_, 0));
        if (const size_t dropped = stream_.TakeDropped()) log_ += "{-" + std::to_string(dropped) + "}";
        break;
      case 'p':
        claimedPurged_ = !claim_.empty();
        log_ += "{p" + std::to_string(stream_.Purge(!claim_.empty())) + "}";
        break;
      case 'c': {
        const std::vector<uint8_t> back = stream_.Close();
        log_ += "{c:" + std::string(back.begin(), back.end()) + "}";
        if (const size_t dropped = stream_.TakeDropped()) log_ += "{-" + std::to_string(dropped) + "}";
        reached_ = 0;
        break;
      }
      case 'k':
        if (!stream_.Release(Number(step))) log_ += "{stale}";
        break;
      case 'L': log_ += "{L=" + std::to_string(stream_.Load()) + "}"; break;
      case '?': {
        const CWriteStream::Plan plan = stream_.PlanWrites(Now(), kBound, device_);
        log_ += std::string("{") + (plan.writable ? "W" : plan.held ? "H" : "-") + "," +
                std::to_string(plan.boundMs) + "}";
        break;
      }
      default: ADD_FAILURE() << "unknown step " << step;
    }
  }
  bool Busy() const { return device_ != 0 || !claim_.empty(); }

  CWriteStream stream_;
  std::string log_;
  size_t device_ = 0;
  std::chrono::milliseconds now_{0};
  uint64_t reached_ = 0;
  std::span<const uint8_t> claim_;
  std::vector<uint8_t> claimed_;
  bool claimedPurged_ = false;
};

struct Case {
  const char* what;
  std::vector<std::string> steps;
  const char* log;
};

// Each transition, and what it does to the items before and behind it.
TEST(WriteStream, EachTransitionActsOnTheItemsAroundIt) {
  const Case cases[] = {
      // Data, a change, data: the bytes behind the mark wait until the device has sent those
      // before it.
      {"data, change, data",
       {"w:ab", "m", "w:cd", "u:2", "x", "?", "u:0", "x", "L"},
       "<1>ab|{H,30}[1]cd|{L=0}"},
      {"changes with no byte between them share a mark",
       {"w:ab", "m", "m", "w:c", "m", "x"},
       "<1><1><2>ab|[1]c|[2]"},
      {"a change with nothing waiting is made at once", {"m", "u:1", "m", "u:0", "x"}, "<0><1>[1]"},
      {"a reached mark takes no further change",
       {"w:a", "m", "d", "r", "m", "l", "x"},
       "<1>a|[1<2>][2]"},
      {"the device takes part of the bytes before a mark, and none behind it",
       {"w:abcd", "m", "w:ef", "d:3", "d:3", "d:3", "x"},
       "<1>abc|d|[1]ef|"},
      {"a writer's bytes stay put while bytes are added behind them",
       {"w:ab", "h", "w:cd", "T:1", "x"},
       "a|b|cd|"},
      {"the rest of a direct write goes ahead of a mark made meanwhile",
       {"u:1", "m", "o:xy", "w:z", "u:0", "x"},
       "<1>xy|[1]z|"},
      // The drain bound: a mark waits while the bytes before it move on.
      {"a change at the bound: the bytes before it still go first",
       {"w:abc", "m", "w:d", "r", "t:29", "r", "t:1", "r", "x"},
       "<1>[1abc|]d|"},
      {"bytes that move start the bound anew",
       {"w:abcd", "m", "w:e", "r", "t:20", "d:2", "t:20", "r", "t:29", "r", "t:1", "r", "x"},
       "<1>ab|[1cd|]e|"},
      {"the device's bytes count for the bound too",
       {"w:ab", "m", "w:c", "u:5", "x", "t:20", "u:4", "t:20", "r", "t:10", "?", "t:20", "r", "x"},
       "<1>ab|{H,20}[1]c|"},
      {"marks behind a stopped line share one bound",
       {"w:a", "m", "w:b", "m", "r", "t:30", "r", "l", "r", "l", "x"},
       "<1><2>[1][2]ab|"},
      // A session's end drains its bytes; what is left at the bound never reaches the next one.
      {"a session's end with its bytes sent", {"w:ab", "e", "w:new", "x"}, "ab|[1]new|"},
      {"a session's end with its bytes stuck",
       {"w:old", "e", "w:new", "r", "t:30", "r", "x"},
       "[1-3]new|"},
      {"a session's end with bytes stuck in the device",
       {"w:old", "u:3", "d", "e", "w:new", "r", "t:30", "r", "x"},
       "old|[1-3]new|"},
      {"a session's end drains while its bytes move",
       {"w:abcd", "e", "w:new", "r", "t:20", "d:2", "t:20", "r", "t:29", "r", "t:1", "r", "x"},
       "ab|[1-2]new|"},
      {"a session's end and its last change are one place",
       {"w:ab", "m", "e", "w:new", "r", "t:30", "r", "x"},
       "<1>[1-2]new|"},
      {"a session's end with nothing waiting", {"e", "w:ab", "x", "L"}, "ab|{L=0}"},
      // A later session's flow going off lets go only its own bytes.
      {"a flow-lift drops an ended session's bytes",
       {"w:held", "e", "w:new", "m", "f", "x"},
       "<2>{-4}[1]new|[2]"},
      {"a flow-lift drops what the device holds of them",
       {"w:held", "u:2", "e", "w:new", "f", "x"},
       "{-6}[1]new|"},
      {"a flow-lift within one session drops nothing", {"w:held", "m", "f", "x"}, "<1>held|[1]"},
      {"a flow-lift after the session's end was reached drops nothing",
       {"w:a", "e", "x", "w:b", "f", "x"},
       "a|[1]b|"},
      {"a flow-lift drops up to the last ended session",
       {"w:a", "e", "w:b", "e", "w:c", "e", "w:now", "f", "x"},
       "{-3}[1][2][3]now|"},
      // A purge lets every mark go; a close drops them.
      {"a purge with marks waiting",
       {"w:ab", "m", "w:cd", "m", "w:ef", "p", "w:new", "x"},
       "<1><2>{p6}[1][2]new|"},
      {"a purge while a writer uses the head",
       {"w:abcd", "h", "w:x", "p", "w:y", "T:2", "x"},
       "{p5}y|"},
      {"a close with marks hands the bytes back",
       {"w:ab", "m", "w:cd", "c", "L", "m", "o:abcd", "w:x", "m", "x"},
       "<1>{c:abcd}{L=0}<0><2>abcd|x|[2]"},
      {"a close throws away an ended session's bytes and hands the next one's back",
       {"w:ab", "e", "w:cd", "m", "w:ef", "c"},
       "<2>{c:cdef}{-2}"},
      {"marks are never reused across opens",
       {"w:a", "m", "x", "w:b", "m", "d", "r", "w:c", "c", "k:2", "w:d", "m", "x"},
       "<1>a|[1]<2>b|[2{c:c}{stale}<3>d|[3]"},
      // Each waiting change weighs on the limit as bytes do.
      {"changes weigh on the limit until their mark is reached",
       {"w:ab", "m", "m", "w:c", "m", "L", "d", "L", "r", "L", "l", "L", "x", "L"},
       "<1><1><2>{L=387}ab|{L=385}[1{L=385}]{L=129}c|[2]{L=0}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Driver driver;
    EXPECT_EQ(driver.Run(c.steps), c.log);
    EXPECT_EQ(driver.Stream().Bytes(), 0u);
  }
}

}  // namespace
