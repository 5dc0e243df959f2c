// CWriteStream: what a port holds for its device, in the order it was taken: bytes, the marks of
// the changes behind them and the ends of sessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

// A plain object with no device, no thread and no lock of its own: its port (CComPort) guards it
// with CComPort::txMutex_, makes the device writes and waits, and tells it what the device did.
// Times are given by the caller, so the rules below depend on no clock of their own.
//
// The items and what each transition does to the items around it:
// - Bytes (Append) go behind every item. The port's writer takes them from the head (Head), up to
//   the first mark, and says how many the device took (Took): the marks have that many fewer
//   ahead. The rest of a write the device got before any item waited (PutFront) goes ahead of
//   every item.
// - A change (MarkChange: a setting, a line) gets a mark behind every byte so far; the bytes
//   behind a mark wait until it is reached. One made while no byte came after the last mark, that
//   mark not reached yet, is that mark. Each waiting change counts kChangeWeight in the load.
// - A session's end (EndSession) is a mark too: its bytes drain, and what is left of them when
//   the mark is reached at the drain bound is thrown away, with what the device still holds.
// - The first mark is reached (Reach) once nothing before it waits here or in the device, or once
//   none of that has moved on for the drain bound: each byte that moves starts the bound anew.
//   A reached mark takes no further change; Release lets the bytes behind it go.
// - A later session's change that would let an ended session's bytes go (its flow control
//   turned off) throws away first every byte before the last ended session (DropEndedSessions).
// - A purge (Purge) throws every byte away; the marks stay, with nothing ahead, and go at once.
// - A close (Close) drops every mark and hands the bytes back (for the port buffer), except those
//   of an ended session, which it throws away (counted for TakeDropped): they would reach the
//   device in a later session. Mark numbers go on growing across closes and opens, so a late
//   Release of an old one finds nothing.
class CWriteStream {
 public:
  using Clock = std::chrono::steady_clock;

  // What a change waiting behind bytes counts for in the load: about what it holds in memory.
  static constexpr size_t kChangeWeight = 128;

  // Bytes behind every item.
  void Append(const uint8_t* data, size_t length);
  // Bytes ahead of every item: the rest of a write that the device got while nothing waited here
  // (marks made meanwhile come after it), or the port buffer's bytes at an open.
  void PutFront(const uint8_t* data, size_t length);
  // The bytes that may go to the device now: the oldest, up to the first mark. They stay where
  // they are (a writer may use them without the lock) until Took, Purge or Close. Frees the
  // stream's memory when nothing waits.
  std::span<const uint8_t> Head();
  // The device took `count` bytes of the last Head.
  void Took(size_t count);

  // A mark for one change behind every byte so far, or the last mark when no byte came since and
  // it is not reached. `busy`: the device holds bytes to send, or a write is under way. The mark's
  // number, 0 when nothing waits (no byte, no mark, not busy): the change is made at once.
  struct Placed {
    uint64_t mark = 0;
    bool added = false;  // a new mark (the writer plans its wait anew)
  };
  Placed MarkChange(bool busy);
  // A session's end behind every byte so far (the last mark, when no byte came since and it is not
  // reached). True when a new mark was added; nothing when nothing waits and not busy.
  bool EndSession(bool busy);

  // How the writer waits: whether bytes may be written now, whether the first mark holds the bytes
  // behind it while the device sends what it holds, and in how many milliseconds the first mark's
  // bound runs out (-1: no mark waits for its bound). Brings the first mark's watch up to `now`;
  // `deviceUnsent`: what the device holds to send.
  struct Plan {
    bool writable = false;
    bool held = false;
    int boundMs = -1;
  };
  Plan PlanWrites(Clock::time_point now, std::chrono::milliseconds bound, size_t deviceUnsent);
  // The first mark when it is reached (see the class comment), from then on taking no change. A
  // session's end reached at the bound with bytes unsent throws away those before it: `dropped`
  // counts them, and `discardDevice` asks the caller to throw away what the device holds.
  // Only while no write is under way.
  struct Reached {
    uint64_t mark = 0;
    size_t dropped = 0;
    bool discardDevice = false;
  };
  Reached Reach(Clock::time_point now, std::chrono::milliseconds bound, size_t deviceUnsent);
  // The changes of `mark` are made: the bytes behind it may go. False when it is not the first
  // mark (a close dropped it).
  bool Release(uint64_t mark);
  // Throws away every byte before the last ended session not reached yet, for a later session's
  // change that would let them go. Returns whether there was such a session with bytes before it
  // here or in the device (`deviceUnsent`): the caller then throws away what the device holds and
  // adds it (AddDropped). The count waits for TakeDropped. Only while no write is under way.
  bool DropEndedSessions(size_t deviceUnsent);
  void AddDropped(size_t count) { droppedDue_ += count; }
  // Bytes thrown away by DropEndedSessions and not counted in a log line yet.
  size_t TakeDropped();

  // Throws every byte away and lets every mark go (nothing is ahead of them). `headInUse`: a
  // writer is using the last Head without the lock; its bytes count no more, and it must not call
  // Took. Returns the bytes thrown away.
  size_t Purge(bool headInUse);
  // Drops every mark and hands the bytes back, oldest first, but for those before the last ended
  // session, which it throws away (TakeDropped counts them). Only while no write is under way.
  std::vector<uint8_t> Close();
  // Bytes thrown away and not taken by TakeDropped yet.
  bool HasDropped() const { return droppedDue_ != 0; }

  // Bytes waiting.
  size_t Bytes() const { return (out_.size() - head_) + tail_.size(); }
  // Bytes and kChangeWeight per waiting change: what is measured against the port's limit.
  size_t Load() const { return Bytes() + changes_ * kChangeWeight; }
  size_t Marks() const { return marks_.size(); }

 private:
  struct Mark {
    uint64_t id = 0;
    size_t ahead = 0;      // bytes before it here
    size_t changes = 0;    // MarkChange calls it stands for
    bool reached = false;  // it takes no further change
    bool sessionEnd = false;
    // The watch on its bytes (while it is the first mark): how many were still unsent (ahead of
    // it and in the device) when last seen fewer, and when that was.
    std::optional<Clock::time_point> movedAt;
    size_t unsent = 0;
  };
  // The last mark when no byte came after it and it is not reached, else nullptr.
  Mark* OpenLastMark();
  Mark& AddMark();
  void Watch(Clock::time_point now, size_t deviceUnsent);
  // `count` bytes left the head: the marks have that many fewer ahead.
  void Pass(size_t count);
  // Throws away the `count` oldest bytes.
  size_t DropHead(size_t count);

  // The bytes in two parts: out_ from head_ on goes first, then tail_, where Append adds. Head
  // gives out of out_ only, so a writer's Head stays put while others append.
  std::vector<uint8_t> out_;
  size_t head_ = 0;
  std::vector<uint8_t> tail_;
  std::deque<Mark> marks_;  // oldest first
  size_t changes_ = 0;      // the marks' changes together
  uint64_t lastMark_ = 0;   // marks are never reused
  size_t droppedDue_ = 0;
};
