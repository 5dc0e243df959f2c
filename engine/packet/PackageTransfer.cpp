// CPackageTransfer: the send-mode walk, the flush and the timer ends of packet forming.
#include "engine/packet/PackageTransfer.h"

#include <algorithm>

namespace {

// Mode 3 needs a block of at least one byte: with a block of 0 the loop that cuts whole blocks in
// Push would never end. Codes other than 0 to 4 are dropped, so Push's walk sees only these.
bool Usable(const CSendMode& m) {
  switch (m.mode) {
    case 0:
    case 1:
    case 2:
    case 4:
      return true;
    case 3:
      return m.param >= 1;
    default:
      return false;
  }
}

}  // namespace

// lock_ is declared before scheduler_, so it exists when the scheduler gets a counted reference to
// it and to this transfer.
CPackageTransfer::CPackageTransfer(CPacketScheduler::Queues queues)
    : lock_(new CCSLock), scheduler_(new CPacketScheduler(*this, lock_, queues)) {}

CPackageTransfer::~CPackageTransfer() { StopTransfer(); }

void CPackageTransfer::StopTransfer() {
  CCSLock::Guard guard(*lock_);
  if (stopped_) {
    return;
  }
  stopped_ = true;
  scheduler_->Close();
}

size_t CPackageTransfer::Buffered() const {
  CCSLock::Guard guard(*lock_);
  return buffer_.size();
}

void CPackageTransfer::SendLocked(const uint8_t* data, size_t length) {
  SendToNetwork(data, length, writeAccessMode_.load());
}

// Sends the buffer even when it is empty (length 0). Cancel stops both timers, so a send also ends
// a running pause.
void CPackageTransfer::FlushLocked() {
  SendLocked(buffer_.data(), buffer_.size());
  buffer_.clear();
  scheduler_->Cancel();
}

void CPackageTransfer::Flush() {
  CCSLock::Guard guard(*lock_);
  if (!stopped_) {
    FlushLocked();
  }
}

void CPackageTransfer::FlushBuffered() {
  CCSLock::Guard guard(*lock_);
  if (!stopped_ && !buffer_.empty()) {
    FlushLocked();
  }
}

void CPackageTransfer::Push(const uint8_t* data, size_t length) {
  if (data == nullptr && length != 0) {
    return;
  }
  CCSLock::Guard guard(*lock_);
  if (stopped_) {
    return;
  }
  // No usable mode: each block goes straight out, never touching buffer_.
  if (modes_.empty()) {
    SendLocked(data, length);
    return;
  }
  buffer_.insert(buffer_.end(), data, data + length);

  bool waitAsked = false;
  for (const CSendMode& m : modes_) {
    switch (m.mode) {
      case 0:
      case 1:
        // Modes 0 and 1: while the pause runs, bytes stay buffered; when the pause timer fires,
        // OnPacketTimer sends them all.
        if (!scheduler_->SleepAfterArmed()) {
          FlushLocked();
          scheduler_->ArmSleepAfter();
        }
        break;
      case 2:
        if (m.param <= 0) {
          FlushLocked();
        } else if (!buffer_.empty()) {
          scheduler_->ArmBefore();
          waitAsked = true;
        }
        break;
      case 3: {
        // Example: block 4 with 10 bytes buffered sends bytes 0 to 3 and 4 to 7, so sent is 8 and
        // 2 bytes stay for the next push.
        const size_t block = static_cast<size_t>(m.param);
        size_t sent = 0;
        while (buffer_.size() - sent >= block) {
          SendLocked(buffer_.data() + sent, block);
          sent += block;
        }
        if (sent > 0) {
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(sent));
          scheduler_->Cancel();
        }
        break;
      }
      case 4: {
        const uint8_t delimiter = static_cast<uint8_t>(m.param & 0xFF);
        // Bytes before the new ones were searched by earlier pushes.
        size_t sent = 0;
        // Example: 5 bytes were buffered and 3 are pushed, so the size is 8 and the search starts
        // at 5. A delimiter at 6 sends 7 bytes, and the next search starts at max(5, 7) = 7.
        size_t from = buffer_.size() > length ? buffer_.size() - length : 0;
        for (;;) {
          auto it = std::find(buffer_.begin() + static_cast<std::ptrdiff_t>(std::max(from, sent)),
                              buffer_.end(), delimiter);
          if (it == buffer_.end()) {
            break;
          }
          const size_t end = static_cast<size_t>(it - buffer_.begin()) + 1;
          SendLocked(buffer_.data() + sent, end - sent);
          sent = end;
        }
        if (sent > 0) {
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(sent));
          scheduler_->Cancel();
        }
        break;
      }
      default:
        break;
    }
  }
  // ArmBefore does nothing while the wait is armed; it arms it again when a later mode-3 or mode-4
  // entry's Cancel stopped it.
  if (waitAsked) {
    scheduler_->ArmBefore();
  }
  if (buffer_.size() >= kMaxBuffered) {
    FlushLocked();
  }
}

void CPackageTransfer::SetSendModes(const std::vector<CSendMode>& modes) {
  CCSLock::Guard guard(*lock_);
  // Compared with given_, not modes_, because modes_ lacks the entries Usable dropped.
  if (stopped_ || modes == given_) {
    return;
  }
  given_ = modes;
  modes_.clear();
  int32_t before = 0;
  int32_t sleepAfter = 0;
  for (const CSendMode& m : modes) {
    if (!Usable(m)) {
      continue;
    }
    modes_.push_back(m);
    // The last mode-2 and mode-1 entries win; SetDelays keeps the stored delay for a value of 0 or
    // below.
    if (m.mode == 2) {
      before = m.param;
    } else if (m.mode == 1) {
      sleepAfter = m.param;
    }
  }
  // What the old rules held back goes now, ahead of anything the new rules collect.
  if (!buffer_.empty()) {
    SendLocked(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  scheduler_->Cancel();
  scheduler_->SetDelays(before, sleepAfter);
}

void CPackageTransfer::OnPacketTimer(const Timers::CTimerEntry& context) {
  // A timer stopped after it fell due (a send or a new list came first) must not send or stop the
  // timers armed since.
  if (stopped_ || context.Cancelled()) {
    return;
  }
  FlushLocked();
}
