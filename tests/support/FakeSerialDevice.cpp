// FakeSerialDevice: an in-memory serial device driven by the test through FakeSerialLine.
#include "FakeSerialDevice.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace PvxTest {

using Platform::Result;
using Platform::SerialIo;
using Platform::SerialWait;

void FakeSerialLine::Receive(const std::string& bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The cast to uint8_t keeps bytes of 0x80 and above as their raw value rather than a negative
    // char.
    for (const char c : bytes) input_.push_back({false, static_cast<uint8_t>(c)});
  }
  // The event is signalled after the lock is released, and by then the device's Wait finds the
  // queue non-empty.
  event_.Signal();
}

void FakeSerialLine::Break() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A break is queued in order among the data bytes, so Read counts it exactly where it falls in
    // the stream.
    input_.push_back({true, 0});
  }
  event_.Signal();
}

// Everything is changed under one lock with a single signal, so a Read, Wait or GetModemStatus
// sees either none or all of it, never only part.
void FakeSerialLine::ReceiveAll(const std::string& bytes, uint32_t msBits) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const char c : bytes) input_.push_back({false, static_cast<uint8_t>(c)});
    input_.push_back({true, 0});
    modem_ = msBits;
  }
  event_.Signal();
}

void FakeSerialLine::SetModemStatus(uint32_t msBits) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    modem_ = msBits;
  }
  event_.Signal();
}

void FakeSerialLine::Unplug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing clears lost_: from here on Read, Write and Wait all report loss, and Wait leaves the
    // event signalled so each later wait returns at once.
    lost_ = true;
  }
  event_.Signal();
}

// No signal here: less room gives a blocked Wait nothing new to report.
void FakeSerialLine::LimitWrites(size_t room, bool failWhenFull) {
  std::lock_guard<std::mutex> lock(mutex_);
  limited_ = true;
  room_ = room;
  failWhenFull_ = failWhenFull;
}

void FakeSerialLine::AddRoom(size_t more) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    room_ += more;
  }
  // The signal lets a Wait blocked for output look again at room_.
  event_.Signal();
}

void FakeSerialLine::HoldNextWrite() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the next Write is held; that Write clears holdNext_ itself.
  holdNext_ = true;
}

bool FakeSerialLine::WaitWriteHeld() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false if writeHeld_ is still unset after 5 s.
  return holdChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return writeHeld_; });
}

void FakeSerialLine::ReleaseWrite() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writeHeld_ = false;
  }
  // Wakes the held Write, which waits on holdChanged_ for writeHeld_ to clear.
  holdChanged_.notify_all();
}

std::string FakeSerialLine::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

std::string FakeSerialLine::Transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

void FakeSerialLine::SetUnsent(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unsent_ = bytes;
  }
  event_.Signal();
}

size_t FakeSerialLine::Discarded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discarded_;
}

int FakeSerialLine::UnsentAsked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unsentAsked_;
}

void FakeSerialLine::RefuseWordLength(uint8_t wordLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusedWordLength_ = wordLength;
}

bool FakeSerialLine::BreakOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return breakOn_;
}

std::vector<std::string> FakeSerialLine::LineLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lineLog_;
}

Platform::SerialLineControl FakeSerialLine::lineControl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lc_;
}

uint32_t FakeSerialLine::baud() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return baud_;
}

// Takes items from the front until `out` is full or the queue is empty; a break only adds to
// `io.breaks` and uses no room in `out`. For example, with "ab", a break and "c" queued, a 3-byte
// `out` gets "abc" with breaks 1, while a 2-byte `out` gets "ab" and leaves the break and "c"
// queued.
SerialIo FakeSerialDevice::Read(std::span<uint8_t> out) {
  SerialIo io;
  std::lock_guard<std::mutex> lock(line_->mutex_);
  // On loss, input still queued is never delivered.
  if (line_->lost_) {
    io.lost = true;
    return io;
  }
  while (!line_->input_.empty() && io.count < out.size()) {
    const FakeSerialLine::Item item = line_->input_.front();
    line_->input_.pop_front();
    if (item.isBreak) {
      ++io.breaks;
    } else {
      out[io.count++] = item.byte;
    }
  }
  // The event is reset only once the queue is empty, so it stays signalled while input remains,
  // and a later Wait returns at once.
  if (line_->input_.empty()) line_->event_.Reset();
  return io;
}

SerialIo FakeSerialDevice::Write(std::span<const uint8_t> data) {
  SerialIo io;
  std::unique_lock<std::mutex> lock(line_->mutex_);
  if (line_->holdNext_) {
    line_->holdNext_ = false;
    line_->writeHeld_ = true;
    line_->holdChanged_.notify_all();
    // The wait releases mutex_, so the test can drive the line while the write is held.
    line_->holdChanged_.wait(lock, [this] { return !line_->writeHeld_; });
  }
  // Loss is checked after the hold, so an Unplug during a held write makes that write report lost.
  if (line_->lost_) {
    io.lost = true;
    return io;
  }
  size_t n = data.size();
  // A partial write takes only what room allows: with room 3, a 5-byte write takes 3 and leaves
  // room 0; the next write takes 0, or fails with code 5 when failWhenFull_ is set.
  if (line_->limited_) {
    n = std::min(n, line_->room_);
    line_->room_ -= n;
    if (n == 0 && line_->failWhenFull_) {
      io.result = Result::Fail("write: I/O error", 5);
      return io;
    }
  }
  // Only the n accepted bytes reach written_ and the transcript.
  line_->written_.append(reinterpret_cast<const char*>(data.data()), n);
  line_->transcript_.append(reinterpret_cast<const char*>(data.data()), n);
  io.count = n;
  return io;
}

SerialWait FakeSerialDevice::Wait(const Platform::WakeEvent& wake, bool wantInput, bool wantOutput,
                                  int timeoutMs) {
  SerialWait w;
  bool writable;
  {
    // Room for output is a level, as a device's is: a wait for it ends at once while there is some.
    std::lock_guard<std::mutex> lock(line_->mutex_);
    // This is worked out before polling so that a wait for output with room available polls with a
    // timeout of 0.
    writable = wantOutput && (!line_->limited_ || line_->room_ > 0);
  }
  pollfd p[2] = {{line_->event_.Fd(), POLLIN, 0}, {wake.Fd(), POLLIN, 0}};
  ::poll(p, 2, writable ? 0 : timeoutMs);
  // Only the caller's wake event sets woken; that event is not reset here.
  w.woken = (p[1].revents & POLLIN) != 0;
  std::lock_guard<std::mutex> lock(line_->mutex_);
  w.lost = line_->lost_;
  // Input and output come from the state after the poll, not from revents, so a change made just
  // before the poll still counts.
  w.input = wantInput && !line_->input_.empty();
  w.output = wantOutput && (!line_->limited_ || line_->room_ > 0);
  // A modem change signalled the event without input: clear it so the next wait blocks.
  if (line_->input_.empty() && !line_->lost_) line_->event_.Reset();
  return w;
}

Result FakeSerialDevice::SetBaudRate(uint32_t baud) {
  // Baud 0 is refused with code 22 before anything changes, so baud_ and the transcript stay as
  // they were.
  if (baud == 0) return Result::Fail("baud rate 0", 22);
  std::lock_guard<std::mutex> lock(line_->mutex_);
  line_->baud_ = baud;
  line_->transcript_ += "[baud " + std::to_string(baud) + "]";
  return Result::Ok();
}

uint32_t FakeSerialDevice::GetBaudRate() const {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  return line_->baud_;
}

Result FakeSerialDevice::SetLineControl(const Platform::SerialLineControl& lc) {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  // When the refused word length is asked for, the previous length is put back while the rest of
  // `lc` is taken.
  const uint8_t kept = line_->lc_.wordLength;
  line_->lc_ = lc;
  if (line_->refusedWordLength_ != 0 && lc.wordLength == line_->refusedWordLength_) {
    line_->lc_.wordLength = kept;
  }
  const Platform::SerialLineControl& now = line_->lc_;
  // The transcript shows the settings as held afterwards, so a refused word length shows the
  // length that was kept.
  line_->transcript_ += "[lc " + std::to_string(now.stopBits) + "," + std::to_string(now.parity) + "," +
                        std::to_string(now.wordLength) + "]";
  return Result::Ok();
}

Platform::SerialLineControl FakeSerialDevice::GetLineControl() const {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  return line_->lc_;
}

Result FakeSerialDevice::SetHandFlow(const Platform::SerialHandFlow& hf) {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  line_->hf_ = hf;
  line_->transcript_ +=
      "[hf " + std::to_string(hf.controlHandShake) + "/" + std::to_string(hf.flowReplace) + "]";
  return Result::Ok();
}

Platform::SerialHandFlow FakeSerialDevice::GetHandFlow() const {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  return line_->hf_;
}

std::optional<uint32_t> FakeSerialDevice::GetModemStatus() {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  // Always returns a value: the last bits set, or 0.
  return line_->modem_;
}

Result FakeSerialDevice::SetLine(Platform::SerialLine line, bool on) {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  // Every line other than kDtr is logged as "R".
  line_->lineLog_.push_back(std::string(line == Platform::SerialLine::kDtr ? "D" : "R") +
                            (on ? "1" : "0"));
  line_->transcript_ += "[" + line_->lineLog_.back() + "]";
  return Result::Ok();
}

Result FakeSerialDevice::SetBreak(bool on) {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  line_->breakOn_ = on;
  line_->transcript_ += on ? "[break 1]" : "[break 0]";
  return Result::Ok();
}

size_t FakeSerialDevice::InputQueue() {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  return line_->input_.size();
}

size_t FakeSerialDevice::OutputQueue() {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  // Each call is counted, and unsent_ is returned unchanged; only SetUnsent and DiscardOutput
  // change it.
  ++line_->unsentAsked_;
  return line_->unsent_;
}

void FakeSerialDevice::DiscardOutput() {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  // Moves the unsent count into the running total and zeroes it, so a second discard adds 0.
  line_->discarded_ += std::exchange(line_->unsent_, 0);
}

}  // namespace PvxTest
