// FakeSerialDevice: an in-memory serial device whose modem lines, breaks, input and loss the test
// drives through a shared FakeSerialLine.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"
#include "platform/WakeEvent.h"

namespace PvxTest {

// The far end of a fake device; the test keeps it while the port owns the device. Thread-safe.
class FakeSerialLine {
 public:
  // Bytes to read (each may be a data byte or, through Break, a break mark).
  void Receive(const std::string& bytes);
  void Break();
  // Bytes, then a break, and new modem lines, all seen by the device at once.
  void ReceiveAll(const std::string& bytes, uint32_t msBits);
  void SetModemStatus(uint32_t msBits);
  void Unplug();
  // Lets only `room` more bytes be written; after that a write takes nothing, or fails with EIO
  // when `failWhenFull`.
  void LimitWrites(size_t room, bool failWhenFull);
  // Lets `more` bytes more be written (after LimitWrites), and wakes the device's wait as a
  // device that has taken bytes does.
  void AddRoom(size_t more);
  // The next write waits, before it takes anything, until ReleaseWrite: a device write under way.
  void HoldNextWrite();
  // True once the held write waits (bounded: false after 5 s).
  bool WaitWriteHeld();
  void ReleaseWrite();
  std::string Written() const;
  // Every byte written and every change of the settings, lines and break, in order: the bytes as
  // they are, a change in brackets as the device holds it afterwards ("[baud 300]", "[lc 2,0,8]"
  // as stop bits, parity, word length, "[hf 26/128]", "[D0]", "[R1]", "[break 1]").
  std::string Transcript() const;
  // Bytes the device holds for sending (its OutputQueue), until set again; wakes its wait.
  void SetUnsent(size_t bytes);
  // How often OutputQueue was asked.
  int UnsentAsked() const;
  // Bytes the device held for sending that a discard of its output threw away (DiscardOutput
  // empties what SetUnsent set).
  size_t Discarded() const;
  // The device keeps its word length when asked for this one and takes the rest of the change
  // without failing, as a pty keeps 8 data bits; 0: it takes every word length.
  void RefuseWordLength(uint8_t wordLength);
  bool BreakOn() const;
  // Every level set on DTR and RTS, in order ("D1", "R0", ...).
  std::vector<std::string> LineLog() const;
  // Settings as set on the device.
  Platform::SerialLineControl lineControl() const;
  uint32_t baud() const;

 private:
  friend class FakeSerialDevice;
  struct Item {
    bool isBreak = false;
    uint8_t byte = 0;
  };
  mutable std::mutex mutex_;
  std::deque<Item> input_;            // guarded by mutex_
  std::string written_;               // guarded by mutex_
  std::string transcript_;            // guarded by mutex_
  size_t unsent_ = 0;                 // guarded by mutex_
  int unsentAsked_ = 0;               // guarded by mutex_
  size_t discarded_ = 0;              // guarded by mutex_
  uint8_t refusedWordLength_ = 0;     // guarded by mutex_
  uint32_t modem_ = 0;                // guarded by mutex_
  bool lost_ = false;                 // guarded by mutex_
  bool limited_ = false;              // guarded by mutex_
  size_t room_ = 0;                   // guarded by mutex_
  bool failWhenFull_ = false;         // guarded by mutex_
  bool breakOn_ = false;              // guarded by mutex_
  bool holdNext_ = false;             // guarded by mutex_
  bool writeHeld_ = false;            // guarded by mutex_
  std::condition_variable holdChanged_;
  std::vector<std::string> lineLog_;  // guarded by mutex_
  uint32_t baud_ = 9600;              // guarded by mutex_
  Platform::SerialLineControl lc_;    // guarded by mutex_
  Platform::SerialHandFlow hf_;       // guarded by mutex_
  Platform::WakeEvent event_;         // signalled on every change the device's Wait must see
};

class FakeSerialDevice final : public Platform::SerialDevice {
 public:
  explicit FakeSerialDevice(std::shared_ptr<FakeSerialLine> line) : line_(std::move(line)) {}

  Platform::SerialIo Read(std::span<uint8_t> out) override;
  Platform::SerialIo Write(std::span<const uint8_t> data) override;
  Platform::SerialWait Wait(const Platform::WakeEvent& wake, bool wantInput, bool wantOutput,
                            int timeoutMs) override;
  Platform::Result SetBaudRate(uint32_t baud) override;
  uint32_t GetBaudRate() const override;
  Platform::Result SetLineControl(const Platform::SerialLineControl& lc) override;
  Platform::SerialLineControl GetLineControl() const override;
  Platform::Result SetHandFlow(const Platform::SerialHandFlow& hf) override;
  Platform::SerialHandFlow GetHandFlow() const override;
  std::optional<uint32_t> GetModemStatus() override;
  Platform::Result SetLine(Platform::SerialLine line, bool on) override;
  Platform::Result SetBreak(bool on) override;
  size_t InputQueue() override;
  size_t OutputQueue() override;
  void DiscardOutput() override;

 private:
  std::shared_ptr<FakeSerialLine> line_;
};

}  // namespace PvxTest
