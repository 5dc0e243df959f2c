// CComPort: one serial port of a running connection: its device, its wait thread and the dispatch
// of the port's events to virtual handlers and to the port's owner.
#include "engine/port/ComPort.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/ThreadStart.h"

namespace {

// How deep the calling thread is inside owner handlers (of any port). A Close made from inside a
// handler must not join a thread that may be waiting to call a handler itself.
thread_local int t_ownerCallDepth = 0;

}  // namespace

void CComPort::FinishThread(std::thread& thread) {
  if (!thread.joinable()) return;
  if (!InOwnerCall() && thread.get_id() != std::this_thread::get_id()) {
    thread.join();
  } else {
    thread.detach();  // it holds a reference on the port and ends on its own
  }
}

CComPort::OwnerCallScope::OwnerCallScope() { ++t_ownerCallDepth; }
CComPort::OwnerCallScope::~OwnerCallScope() { --t_ownerCallDepth; }

CComPort::CComPort() : opener_(Platform::OpenSerialDevice) {}

CComPort::~CComPort() {
  // The last reference is gone, so no thread of ours uses the port any more; a thread that
  // dropped that reference itself is detached.
  CloseDevice();
}

void CComPort::SetDeviceOpener(DeviceOpener opener) {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  opener_ = std::move(opener);
}

void CComPort::SetTiming(const Timing& timing) {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  timing_ = timing;
}

CComPort::Timing CComPort::GetTiming() const {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  return timing_;
}

void CComPort::SetMarkHook(MarkHook hook) {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  markHook_ = std::move(hook);
}

void CComPort::SetOwner(CComPortOwner* owner) {
  std::lock_guard<std::recursive_mutex> lock(callbackMutex_);
  owner_ = owner;
}

std::string CComPort::Name() const {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  return name_;
}

bool CComPort::IsOpen() const {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  return open_;
}

bool CComPort::InOwnerCall() { return t_ownerCallDepth > 0; }

void CComPort::WithOwner(const std::function<void(CComPortOwner&)>& call) {
  std::lock_guard<std::recursive_mutex> lock(callbackMutex_);
  if (owner_ == nullptr) return;
  OwnerCallScope scope;
  call(*owner_);
}

void CComPort::SetName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  name_ = name.substr(0, kNameLimit);
}

bool CComPort::OpenByName(const std::string& name) {
  SetName(name);
  return Open();
}

bool CComPort::Open() {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  if (!OpenDevice()) return false;
  AcceptWrites();
  return true;
}

bool CComPort::OpenDevice() {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  if (open_) return false;
  Platform::SerialOpen opened;
  for (int attempt = 0; attempt < timing_.openAttempts; ++attempt) {
    if (attempt > 0 && timing_.openPauseMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timing_.openPauseMs));
    }
    opened = opener_(name_);
    if (opened.result.ok() && opened.device != nullptr) break;
  }
  if (!opened.result.ok() || opened.device == nullptr) {
    openFailure_ = opened.result.message();
    return false;
  }
  openFailure_.clear();
  {
    std::unique_lock<std::shared_mutex> device(deviceMutex_);
    device_ = std::move(opened.device);
    closing_ = false;
    wake_.Reset();
    ++generation_;
  }
  {
    std::lock_guard<std::mutex> rx(rxMutex_);
    received_.Clear();
    errors_ = 0;
  }
  {
    std::lock_guard<std::mutex> tx(txMutex_);
    txLimit_ = std::max<size_t>(timing_.writeQueueLimit, 1);
  }
  open_ = true;
  if (!StartWaitThread()) {
    CloseDevice();
    return false;
  }
  return true;
}

void CComPort::AcceptWrites() {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  std::lock_guard<std::mutex> tx(txMutex_);
  if (device_ == nullptr || closing_) return;
  std::vector<uint8_t> held = TakeHeldBytes();
  // Older than what waited in the queue for this open.
  stream_.PutFront(held.data(), held.size());
  NoteQueuedLocked();
  accepting_ = true;
  openHold_ = false;
  if (blocked_ && PendingLocked() <= txLimit_ / 2) {
    blocked_ = false;
    roomDue_ = true;  // the writers that paused for the open: the wait thread tells the owner
  }
  if (PendingLocked() > 0 || roomDue_) wake_.Signal();
}

void CComPort::HoldWritesForOpen() {
  std::lock_guard<std::mutex> tx(txMutex_);
  if (!accepting_) openHold_ = true;
}

bool CComPort::EndOpenHold() {
  std::lock_guard<std::mutex> tx(txMutex_);
  if (!openHold_) return false;
  openHold_ = false;
  // Still closed (an open takes the hold over in AcceptWrites): the queue holds only what waited.
  const std::vector<uint8_t> waited = stream_.Close();
  if (!waited.empty()) HoldBytes(waited.data(), waited.size());
  NoteQueuedLocked();
  // Writers paused for the open (or a purge meanwhile ended their pause, and nobody has told them).
  const bool paused = blocked_ || roomDue_;
  blocked_ = false;
  roomDue_ = false;
  return paused;
}

std::string CComPort::OpenFailure() const {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  return openFailure_;
}

bool CComPort::StartWaitThread() {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  if (!open_ || !wake_.Valid()) return false;
  eventMask_ = kEvDefaultMask;
  FinishThread(waitThread_);  // a wait thread left from a loss
  std::optional<uint32_t> lines;  // changes are found against the lines at open
  {
    std::shared_lock<std::shared_mutex> device(deviceMutex_);
    if (device_ != nullptr) lines = device_->GetModemStatus();
  }
  intrusive_ptr_add_ref(this);  // the thread's reference, adopted by WaitThread
  try {
    waitThread_ =
        Platform::StartThread("port wait", &CComPort::WaitThread, this, generation_.load(), lines);
  } catch (const std::system_error&) {
    intrusive_ptr_release(this);
    return false;
  }
  return true;
}

bool CComPort::Close() { return CloseDevice(); }

bool CComPort::CloseDevice() {
  std::thread waiter;
  {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    if (!open_) {
      FinishThread(waitThread_);
      return false;
    }
    {
      // From here on bytes for the device are held as for a closed port, behind the unwritten
      // (a device write under way ends first: what it leaves is the queue's head).
      std::unique_lock<std::mutex> tx(txMutex_);
      accepting_ = false;
      openHold_ = false;
      WaitWriteLocked(tx);
      blocked_ = false;
      roomDue_ = false;
      const std::vector<uint8_t> unwritten = stream_.Close();
      // An ended session's bytes it threw away: the next open's wait thread logs their count.
      if (stream_.HasDropped()) droppedAtClose_ = true;
      NoteMarksLocked();
      NoteQueuedLocked();
      NoteMovedLocked();
      if (!unwritten.empty()) HoldBytes(unwritten.data(), unwritten.size());
    }
    OnMarksDropped();
    open_ = false;
    applicationOpen_ = false;
    eventMask_ = 0;
    closing_ = true;
    wake_.Signal();  // the wait thread leaves its wait and drops the device
    std::unique_ptr<Platform::SerialDevice> old;
    {
      std::unique_lock<std::shared_mutex> device(deviceMutex_);
      old = std::move(device_);
      ++generation_;
    }
    old.reset();  // nobody uses it now: restore its settings and close it
    waiter = std::move(waitThread_);
  }
  {
    // What was received and not read stays for the owner to take (Read); the next open drops it.
    // The changes among it are told no more.
    std::lock_guard<std::mutex> rx(rxMutex_);
    received_.CloseChanges();
    errors_ = 0;
  }
  // Outside the port lock: the wait thread may be waiting for it inside a handler.
  FinishThread(waiter);
  return true;
}

void CComPort::WaitThread(uint64_t generation, std::optional<uint32_t> lines) {
  Common::Ptr<CComPort> self(this, false);  // adopts the reference StartWaitThread took
  MarkHook hook;
  {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    hook = markHook_;
  }
  for (;;) {
    const std::optional<Found> found = WaitOnce(generation, lines);
    if (!found) return;
    // A wait that only moved queued bytes to the device has nothing to tell: no handler's turn.
    if (found->events == 0 && !found->room && !found->lost && found->mark == 0 &&
        found->dropped == 0 && !found->changes) {
      continue;
    }
    std::lock_guard<std::recursive_mutex> callbacks(callbackMutex_);
    if (generation_ != generation) return;  // closed while we waited for the handlers' turn
    if (found->lost) {
      OwnerCallScope scope;
      OnPortLoss();
      return;
    }
    uint32_t mask = found->events;
    {
      std::lock_guard<std::recursive_mutex> lock(portMutex_);
      mask &= eventMask_;
    }
    if ((found->events & Platform::kSerialEvAppOpenChanged) != 0) {
      OwnerCallScope scope;
      OnSessionTurn(found->older);
    }
    if (mask != 0) {
      OwnerCallScope scope;  // the handlers below may call the owner
      OnCommEvent(mask);
    }
    if (found->dropped != 0) {
      OwnerCallScope scope;
      OnWritesDropped(found->dropped);
    }
    if (found->changes) {
      OwnerCallScope scope;
      TellChanges();
    }
    if (found->mark != 0) {
      if (hook) hook(MarkStep::kReached, found->mark);
      {
        OwnerCallScope scope;
        OnWritesReached(found->mark);
      }
      if (hook) hook(MarkStep::kApplied, found->mark);
      ReleaseMark(found->mark);
    }
    if (found->room) {
      OwnerCallScope scope;
      WithOwner([this](CComPortOwner& o) { o.OnPortWriteRoom(*this); });
    }
  }
}

std::optional<CComPort::Found> CComPort::WaitOnce(uint64_t generation,
                                                  std::optional<uint32_t>& lines) {
  const Timing timing = GetTiming();
  Found found;
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  if (closing_ || generation_ != generation || device_ == nullptr) return std::nullopt;
  size_t room;
  {
    std::lock_guard<std::mutex> rx(rxMutex_);
    room = readingStopped_ ? 0 : kReceiveLimit - std::min(kReceiveLimit, received_.Bytes());
  }
  const WritePlan plan = PlanWrites(timing);
  // Modem lines are compared after each wait, so a device that has them is looked at every
  // linePollMs. A device without modem lines (a pty, a virtual port) wakes us for everything else:
  // no time-out, unless a mark waits for the device to send what it holds. A full receive buffer
  // waits for the owner's OfferReceived.
  int timeoutMs = lines.has_value() ? timing.linePollMs : -1;
  if (plan.pollMs >= 0) timeoutMs = timeoutMs < 0 ? plan.pollMs : std::min(timeoutMs, plan.pollMs);
  const Platform::SerialWait w = device_->Wait(wake_, room > 0, plan.writable, timeoutMs);
  if (closing_) return std::nullopt;
  if (w.woken) {
    wake_.Reset();  // an offer or a queued Write; a Close set closing_ before it signalled
    if (closing_) return std::nullopt;
  }
  if (offerDue_.exchange(false)) found.events |= kEvRxChar;
  {
    std::lock_guard<std::mutex> rx(rxMutex_);
    found.older = received_.Bytes();
  }
  if (w.input && room > 0) ReadDevice(room, found);
  WriteQueued(found);
  // A mark made after this look wakes the next wait.
  if (markCount_.load() != 0 || droppedAtClose_.exchange(false)) {
    std::lock_guard<std::mutex> tx(txMutex_);
    found.mark = ReachedMarkLocked(timing, found.dropped);
    found.dropped += stream_.TakeDropped();
  }
  found.lost = found.lost || w.lost;
  found.events |= device_->TakeEvents();
  {
    std::lock_guard<std::mutex> rx(rxMutex_);
    found.changes = received_.Changes() != 0;
  }
  const std::optional<uint32_t> now = device_->GetModemStatus();
  if (now && lines) {
    const uint32_t changed = *now ^ *lines;
    if ((changed & Platform::kMsCtsOn) != 0) found.events |= kEvCts;
    if ((changed & Platform::kMsDsrOn) != 0) found.events |= kEvDsr;
    if ((changed & Platform::kMsRlsdOn) != 0) found.events |= kEvRlsd;
    if ((changed & Platform::kMsRingOn) != 0) found.events |= kEvRing;
  }
  if (now) lines = now;
  return found;
}

void CComPort::ReadDevice(size_t room, Found& found) {
  // A tty hands over at most its line discipline's buffer (4 KiB) per read, and refills it from
  // the driver meanwhile: a read that filled it is followed at once by another, so that a fast
  // stream reaches the owner (and the network) in blocks of many reads, not one send per read.
  readBuffer_.resize(std::min(room, kReadBlock));
  for (int reads = 0; reads < kReadsPerPass && !found.lost; ++reads) {
    Platform::SerialIo io;
    {
      // The read and the keeping of its bytes are one step for StopReading.
      std::lock_guard<std::mutex> rx(rxMutex_);
      if (readingStopped_) break;
      io = device_->Read(readBuffer_);
      if (io.count > 0 || io.errors != 0) {
        received_.Add(readBuffer_.data(), io.count);
        errors_ |= io.errors;
        room = kReceiveLimit - std::min(kReceiveLimit, received_.Bytes());
      }
    }
    found.lost = io.lost;
    if (io.changed) {
      // In its place among the bytes: told once the owner has taken those before it. It ends the
      // run, so the bytes before it are offered first.
      std::lock_guard<std::mutex> rx(rxMutex_);
      received_.AddChange();
      break;
    }
    if (io.count > 0) found.events |= kEvRxChar;
    if (io.breaks > 0) found.events |= kEvBreak;
    if (io.errors != 0) found.events |= kEvErr;
    // A break or an error ends the run: it is told after the bytes before it, as they came.
    if (io.breaks > 0 || io.errors != 0) break;
    if (io.count < kFullRead || room < kFullRead) break;
    readBuffer_.resize(std::min(room, kReadBlock));
  }
}

void CComPort::WriteQueued(Found& found) {
  std::unique_lock<std::mutex> tx(txMutex_);
  if (!Flush(tx)) found.lost = true;
  if (blocked_ && LoadLocked() <= txLimit_ / 2) {
    blocked_ = false;
    roomDue_ = true;
  }
  found.room = roomDue_;
  roomDue_ = false;
}

bool CComPort::Flush(std::unique_lock<std::mutex>& tx) {
  // A write under way on another thread (a Write that found nothing queued) wakes us for what it
  // leaves.
  if (writing_) return true;
  // Bytes behind a mark wait until the wait thread has reached it.
  const std::span<const uint8_t> head = stream_.Head();
  if (head.empty()) {
    NoteMovedLocked();
    return true;
  }
  // One write: what the device does not take now has filled it, and another would find no room.
  // The head stays as it is while we hold the claim.
  const ClaimedWrite w = WriteClaimed(tx, head);
  if (!w.purged) stream_.Took(w.count);  // else the purge let the head go
  NoteQueuedLocked();
  if (w.count > 0 || w.purged) NoteMovedLocked();
  // A failed write is a device that went away: its loss closes the port (and the queue).
  return w.ok;
}

CComPort::ClaimedWrite CComPort::WriteClaimed(std::unique_lock<std::mutex>& tx,
                                              std::span<const uint8_t> bytes) {
  writing_ = true;
  tx.unlock();
  const Platform::SerialIo io = device_->Write(bytes);
  tx.lock();
  writing_ = false;
  writeDone_.notify_all();  // a close waiting for the claim goes on once the caller lets tx go
  ClaimedWrite w;
  w.ok = !io.lost && io.result.ok();
  w.count = w.ok ? io.count : 0;
  written_.fetch_add(w.count);
  w.purged = std::exchange(purgedWhileWriting_, false);
  return w;
}

void CComPort::WaitWriteLocked(std::unique_lock<std::mutex>& tx) {
  writeDone_.wait(tx, [this] { return !writing_; });
}

size_t CComPort::QueueWrite(const uint8_t* data, size_t length) {
  if (length == 0) return 0;
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  std::unique_lock<std::mutex> tx(txMutex_);
  if (!accepting_ || device_ == nullptr) {
    if (openHold_) {
      // For the open under way, whole; the writer pauses meanwhile.
      stream_.Append(data, length);
      blocked_ = true;
      NoteQueuedLocked();
    } else {
      HoldBytes(data, length);
    }
    return 0;
  }
  if (writing_ || PendingLocked() > 0 || stream_.Marks() != 0) {
    // Behind bytes that wait (the wait thread waits for the device's room for them, or looks at
    // the queue next), behind a write under way (its writer wakes the wait thread for what is
    // left) or behind a mark (the wait thread looks at it again soon): no wake for these.
    stream_.Append(data, length);
    if (LoadLocked() >= txLimit_) blocked_ = true;
    NoteQueuedLocked();
    return length;
  }
  // Nothing waits: the device takes what it can now, on this thread, without waiting; writers
  // that come meanwhile queue behind these bytes.
  const ClaimedWrite w = WriteClaimed(tx, std::span(data, length));
  // A failed device is found lost by the wait thread, which writes the rest.
  // A mark made while these bytes were being written comes after them.
  if (!w.purged && w.count < length) stream_.PutFront(data + w.count, length - w.count);
  if (LoadLocked() >= txLimit_) blocked_ = true;
  NoteQueuedLocked();
  // A drain waits for this write's end: when it left nothing queued, nobody else wakes it.
  NoteMovedLocked();
  if (PendingLocked() > 0) wake_.Signal();
  return length;
}

size_t CComPort::UnsentWrites() const {
  // The queue before the device: a byte that moves on meanwhile is counted twice, never missed.
  // Bytes only: a change waiting behind them is no byte to deliver or drop.
  size_t queued;
  {
    std::lock_guard<std::mutex> tx(txMutex_);
    queued = PendingLocked();
  }
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  return queued + (device_ != nullptr ? device_->OutputQueue() : 0);
}

void CComPort::StopReading() {
  std::lock_guard<std::mutex> rx(rxMutex_);
  readingStopped_ = true;
}

// Read without txMutex_, which a device write holds: a reader thread asks after every read.
bool CComPort::WriteBlocked() const { return blocked_.load(); }

size_t CComPort::WriteQueueLimit() const { return txLimit_.load(); }

size_t CComPort::QueuedWrites() const { return queued_.load(); }

void CComPort::NoteQueuedLocked() { queued_.store(LoadLocked()); }

size_t CComPort::PendingMarks() const { return markCount_.load(); }

uint64_t CComPort::MarkWrites() {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  std::lock_guard<std::mutex> tx(txMutex_);
  if (!accepting_ || device_ == nullptr) return 0;
  const CWriteStream::Placed placed = stream_.MarkChange(writing_ || device_->OutputQueue() != 0);
  if (placed.mark == 0) return 0;
  if (LoadLocked() >= txLimit_) blocked_ = true;  // a peer's changes fill the queue as bytes do
  NoteQueuedLocked();
  if (placed.added) {
    NoteMarksLocked();
    wake_.Signal();  // the wait thread plans its wait anew: it may have to look at the drain
  }
  return placed.mark;
}

CComPort::WritePlan CComPort::PlanWrites(const Timing& timing) {
  // How often a drain is looked at: about when the device will have sent what it holds (ten bits
  // a byte), at least every millisecond and at most every kDrainPollMs.
  constexpr size_t kDrainPollMs = 50;
  // Without a mark (the common case) the queue's published size says it all, without the lock; a
  // mark made after this look wakes the wait (MarkWrites).
  if (markCount_.load() == 0) return WritePlan{QueuedWrites() > 0, -1};
  std::lock_guard<std::mutex> tx(txMutex_);
  const size_t unsent = device_->OutputQueue();
  const CWriteStream::Plan p = stream_.PlanWrites(
      std::chrono::steady_clock::now(), std::chrono::milliseconds(timing.drainLimitMs), unsent);
  WritePlan plan;
  plan.writable = p.writable;
  if (p.held) {
    const size_t baud = std::max<uint32_t>(device_->GetBaudRate(), 1);
    plan.pollMs = static_cast<int>(std::clamp<size_t>(unsent * 10 * 1000 / baud, 1, kDrainPollMs));
  }
  if (p.boundMs >= 0) plan.pollMs = plan.pollMs < 0 ? p.boundMs : std::min(plan.pollMs, p.boundMs);
  return plan;
}

uint64_t CComPort::ReachedMarkLocked(const Timing& timing, size_t& dropped) {
  if (writing_) return 0;
  const CWriteStream::Reached r =
      stream_.Reach(std::chrono::steady_clock::now(),
                    std::chrono::milliseconds(timing.drainLimitMs), device_->OutputQueue());
  if (r.discardDevice) {
    dropped += r.dropped + DiscardDeviceLocked();
    NoteQueuedLocked();
    NoteMovedLocked();
  }
  return r.mark;
}

size_t CComPort::DiscardDeviceLocked() {
  // Every byte the device holds came before the first mark (those behind it wait here).
  if (device_ == nullptr) return 0;
  const size_t unsent = device_->OutputQueue();
  device_->DiscardOutput();
  return unsent;
}

void CComPort::EndSession() {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  std::lock_guard<std::mutex> tx(txMutex_);
  if (!accepting_ || device_ == nullptr) return;
  if (stream_.EndSession(writing_ || device_->OutputQueue() != 0)) {
    NoteMarksLocked();
    wake_.Signal();  // the wait thread plans its wait anew: it looks at the drain
  }
}

void CComPort::DropEndedSessions() {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  std::unique_lock<std::mutex> tx(txMutex_);
  if (device_ == nullptr) return;
  // A write under way ends first: what it left is the stream's head. The stream is looked at only
  // then, as it stands after the wait.
  WaitWriteLocked(tx);
  if (!stream_.DropEndedSessions(device_->OutputQueue())) return;
  stream_.AddDropped(DiscardDeviceLocked());
  NoteQueuedLocked();
  NoteMovedLocked();
  wake_.Signal();  // the wait thread logs them, and finds the session's end reached
}

size_t CComPort::DrainWrites() {
  // Inside an owner handler (a peer closed on the wait thread, CUSocket::PullNow) the wait thread
  // that moves the bytes may be this one: no wait, the close keeps them as it always did.
  if (InOwnerCall()) return 0;
  const std::chrono::milliseconds bound(GetTiming().drainLimitMs);
  {
    std::unique_lock<std::mutex> tx(txMutex_);
    ++drainWaiters_;
    size_t last = LoadLocked();
    auto movedAt = std::chrono::steady_clock::now();
    while (accepting_ && (LoadLocked() > 0 || writing_)) {
      const auto now = std::chrono::steady_clock::now();
      if (LoadLocked() < last) {
        last = LoadLocked();
        movedAt = now;
      }
      if (now - movedAt >= bound) break;
      drained_.wait_until(tx, movedAt + bound);
    }
    --drainWaiters_;
    if (!accepting_ || LoadLocked() == 0) return 0;
  }
  size_t dropped;
  {
    std::shared_lock<std::shared_mutex> device(deviceMutex_);
    std::lock_guard<std::mutex> tx(txMutex_);
    dropped = PurgeLocked(false);  // what the device holds goes out on its own close
  }
  if (dropped > 0) {
    std::lock_guard<std::recursive_mutex> callbacks(callbackMutex_);
    OwnerCallScope scope;
    OnWritesDropped(dropped);
  }
  return dropped;
}

void CComPort::ReleaseMark(uint64_t mark) {
  std::lock_guard<std::mutex> tx(txMutex_);
  if (!stream_.Release(mark)) return;  // dropped by a close meanwhile
  NoteMarksLocked();
  NoteQueuedLocked();
  NoteMovedLocked();  // its changes were the load a drain may still wait on
  if (blocked_ && LoadLocked() <= txLimit_ / 2) {
    blocked_ = false;
    roomDue_ = true;
    wake_.Signal();  // the next pass tells the owner, whether or not bytes wait
  }
}

void CComPort::GiveUpWrites() {
  bool outlives = false;
  {
    std::shared_lock<std::shared_mutex> device(deviceMutex_);
    outlives = device_ != nullptr && device_->OutputOutlivesClose();
  }
  PurgeWrites(!outlives);
}

void CComPort::PurgeWrites(bool withDevice) {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  std::lock_guard<std::mutex> tx(txMutex_);
  PurgeLocked(withDevice);
}

size_t CComPort::PurgeLocked(bool withDevice) {
  // A writer under way drops what the device does not take of its bytes.
  if (writing_) purgedWhileWriting_ = true;
  const size_t purged = stream_.Purge(writing_);
  NoteQueuedLocked();
  NoteMovedLocked();
  if (blocked_ || stream_.Marks() != 0) {
    if (blocked_) roomDue_ = true;
    blocked_ = false;
    wake_.Signal();
  }
  if (withDevice && device_ != nullptr) device_->DiscardOutput();
  return purged;
}

void CComPort::OnPortLoss() { CloseDevice(); }

void CComPort::OnCommEvent(uint32_t mask) {
  auto modem = [this]() -> uint32_t {
    std::shared_lock<std::shared_mutex> device(deviceMutex_);
    if (device_ == nullptr) return 0;
    return device_->GetModemStatus().value_or(0);
  };
  for (uint32_t bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
    if ((mask & bit) == 0) continue;
    switch (bit) {
      case kEvRxChar: {
        size_t count;
        {
          // Up to the first change that waits: Read stops there.
          std::lock_guard<std::mutex> rx(rxMutex_);
          count = received_.Offerable();
        }
        if (count > 0) OnRxChar(count);
        break;
      }
      case kEvRxFlag: OnRxFlag(); break;
      case kEvTxEmpty: OnTxEmpty(); break;
      case kEvCts: OnCtsChanged((modem() & Platform::kMsCtsOn) != 0); break;
      case kEvDsr: OnDsrChanged((modem() & Platform::kMsDsrOn) != 0); break;
      case kEvRlsd: OnDcdChanged((modem() & Platform::kMsRlsdOn) != 0); break;
      case kEvBreak: OnBreak(); break;
      case kEvErr: {
        uint32_t errors;
        {
          std::lock_guard<std::mutex> rx(rxMutex_);
          errors = errors_;
          errors_ = 0;
        }
        OnError(errors);
        break;
      }
      case kEvRing: OnRingChanged((modem() & Platform::kMsRingOn) != 0); break;
      case kEvEvent1:
      case kEvEvent2: OnExtraEvent(bit); break;
      default: break;  // left to the virtual port
    }
  }
}

void CComPort::SetDcd(bool) {}

void CComPort::SetEventMask(uint32_t mask) {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  if (open_) eventMask_ = mask;
}

uint32_t CComPort::GetEventMask() const {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  return open_ ? eventMask_ : 0;
}

void CComPort::OnBreak() {
  WithOwner([this](CComPortOwner& o) { o.OnBreak(*this); });
}
void CComPort::OnError(uint32_t) {}
void CComPort::OnExtraEvent(uint32_t) {}
void CComPort::OnCtsChanged(bool on) {
  WithOwner([&](CComPortOwner& o) { o.OnCtsChanged(*this, on); });
}
void CComPort::OnDcdChanged(bool on) {
  WithOwner([&](CComPortOwner& o) { o.OnDcdChanged(*this, on); });
}
void CComPort::OnDsrChanged(bool on) {
  WithOwner([&](CComPortOwner& o) { o.OnDsrChanged(*this, on); });
}
void CComPort::OnRxChar(size_t count) {
  WithOwner([&](CComPortOwner& o) { o.OnPortData(*this, count); });
}
void CComPort::OnRingChanged(bool on) {
  WithOwner([&](CComPortOwner& o) { o.OnRingChanged(*this, on); });
}
void CComPort::OnRxFlag() {}
void CComPort::OnTxEmpty() {}

size_t CComPort::Read(uint8_t* buffer, size_t length) {
  std::lock_guard<std::mutex> rx(rxMutex_);
  return received_.Read(buffer, length);  // a change keeps its place
}

size_t CComPort::DropReceived(size_t count) {
  CReadStream::Dropped dropped;
  {
    std::lock_guard<std::mutex> rx(rxMutex_);
    dropped = received_.Drop(count);
  }
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  for (size_t changes = dropped.changes; changes > 0 && device_ != nullptr; --changes) {
    device_->TakeChange();
  }
  return dropped.bytes;
}

size_t CComPort::PendingChanges() const {
  std::lock_guard<std::mutex> rx(rxMutex_);
  return received_.Changes();
}

void CComPort::TellChanges() {
  for (;;) {
    {
      std::lock_guard<std::mutex> rx(rxMutex_);
      // The owner has not taken every byte before the first change yet: it waits for them (the
      // owner's OfferReceived brings it back here).
      if (!received_.TakeDueChange()) return;
    }
    uint32_t bits = 0;
    {
      std::shared_lock<std::shared_mutex> device(deviceMutex_);
      if (device_ == nullptr) return;
      bits = device_->TakeChange();
    }
    uint32_t mask;
    {
      std::lock_guard<std::recursive_mutex> lock(portMutex_);
      mask = eventMask_;
    }
    if ((bits & mask) != 0) OnCommEvent(bits & mask);
    // The bytes behind it, up to the next change.
    if ((mask & kEvRxChar) != 0) OnCommEvent(kEvRxChar);
  }
}

void CComPort::OfferReceived() {
  if (GetInQueue() == 0) return;  // bytes that come later are offered as they come
  offerDue_.store(true);
  wake_.Signal();
}

size_t CComPort::GetInQueue() const {
  std::lock_guard<std::mutex> rx(rxMutex_);
  return received_.Bytes();
}

std::optional<Platform::SerialLineControl> CComPort::GetLineControl() const {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  if (device_ == nullptr) return std::nullopt;
  return device_->GetLineControl();
}

bool CComPort::SetLineControl(const Platform::SerialLineControl& lc) {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  return device_ != nullptr && device_->SetLineControl(lc).ok();
}

std::optional<Platform::SerialHandFlow> CComPort::GetHandFlow() const {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  if (device_ == nullptr) return std::nullopt;
  return device_->GetHandFlow();
}

bool CComPort::SetHandFlow(const Platform::SerialHandFlow& hf) {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  return device_ != nullptr && device_->SetHandFlow(hf).ok();
}

bool CComPort::SetBaudRate(uint32_t baud) {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  return device_ != nullptr && device_->SetBaudRate(baud).ok();
}

uint32_t CComPort::GetBaudRate() const {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  return device_ != nullptr ? device_->GetBaudRate() : 0;
}

std::optional<uint32_t> CComPort::GetModemStatus() const {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  if (device_ == nullptr) return std::nullopt;
  return device_->GetModemStatus();
}

bool CComPort::SetDtr(bool on) {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  return device_ != nullptr && device_->SetLine(Platform::SerialLine::kDtr, on).ok();
}

bool CComPort::SetRts(bool on) {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  return device_ != nullptr && device_->SetLine(Platform::SerialLine::kRts, on).ok();
}

bool CComPort::SetBreak(bool on) {
  std::shared_lock<std::shared_mutex> device(deviceMutex_);
  return device_ != nullptr && device_->SetBreak(on).ok();
}
