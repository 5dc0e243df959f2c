// CPackageTransfer: collects serial-port bytes and hands them to the network by the connection's send modes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/CSLock.h"
#include "Common/RefCounter.h"
#include "connections/ConnectionSettings.h"
#include "engine/packet/PacketScheduler.h"

// The packet-forming part of a protocol. Send modes (CSendMode), walked in their stored order for
// every pushed block:
//   0, 1  send now unless a pause runs, then start the pause (`param` ms; 0 keeps the last delay)
//   2     wait `param` ms from the first buffered byte, then send everything (0 or less: send now)
//   3     send whole blocks of `param` bytes (a size below 1 is ignored)
//   4     send everything up to and including each byte equal to the low 8 bits of `param`
// Other entries are ignored; a list with no usable entry sends every block at once.
//
// Threads: Push on the port's wait thread, SetSendModes on the control thread, timer callbacks on the
// timer pool. The transfer lock guards the mode list and the buffer and is held around every
// SendToNetwork call from here; lock order: transfer lock, scheduler, then the protocol's own locks.
//
// A derived class must call StopTransfer first thing in its destructor: after it, no timer calls
// SendToNetwork any more, and a send that was running has returned.
class CPackageTransfer {
 public:
  // Bytes waiting for a delimiter or a timer are sent as they stand once this many are buffered.
  static constexpr size_t kMaxBuffered = 1 << 20;

  explicit CPackageTransfer(CPacketScheduler::Queues queues = CPacketScheduler::Queues::Default());
  virtual ~CPackageTransfer();
  CPackageTransfer(const CPackageTransfer&) = delete;
  CPackageTransfer& operator=(const CPackageTransfer&) = delete;

  // The protocol's network send; called with the transfer lock held. `length` may be 0 (a timer that
  // found nothing buffered). Returns what the protocol reports (bytes sent or an error value).
  virtual int SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) = 0;

  // Takes one block read from the port and sends what the send modes let go.
  virtual void Push(const uint8_t* data, size_t length);

  // Replaces the send modes. A list equal to the current one changes nothing; otherwise bytes already
  // buffered are sent first, the timers stop, and positive delays of the last mode-1 and mode-2
  // entries become the pause and the wait.
  void SetSendModes(const std::vector<CSendMode>& modes);

  // Sends the whole buffer (also when empty), empties it and stops the timers.
  void Flush();
  // As Flush when bytes are buffered; with none it changes nothing (a running pause goes on). For
  // a message that must follow the port bytes read before it (a Telnet port event).
  void FlushBuffered();

  void SetWriteAccessMode(int32_t mode) { writeAccessMode_.store(mode); }
  int32_t WriteAccessMode() const { return writeAccessMode_.load(); }

  const Common::Ptr<CCSLock>& TransferLock() const { return lock_; }
  size_t Buffered() const;

 protected:
  // Stops packet forming for good: timers stop, later pushes are dropped. Idempotent.
  void StopTransfer();

 private:
  friend class CPacketScheduler;
  // A packet timer fell due; the scheduler calls it with the transfer lock held.
  void OnPacketTimer(const Timers::CTimerEntry& context);

  // Caller holds the transfer lock.
  void SendLocked(const uint8_t* data, size_t length);
  void FlushLocked();

  const Common::Ptr<CCSLock> lock_;
  const Common::Ptr<CPacketScheduler> scheduler_;
  std::atomic<int32_t> writeAccessMode_{0};
  std::vector<CSendMode> modes_;  // guarded by lock_; only usable entries
  std::vector<CSendMode> given_;  // guarded by lock_; the list as last given
  std::vector<uint8_t> buffer_;   // guarded by lock_
  bool stopped_ = false;          // guarded by lock_
};
