// CUSocketProtocol: event forwarding, traffic counters, cache of unsent bytes, plug-in calls and
// the inactivity break.
#include "engine/net/USocketProtocol.h"

#include <string_view>
#include <vector>

#include "Common/FormatText.h"
#include "Common/HostPortText.h"
#include "Common/Log.h"

// Periodic inactivity tick. A cancelled context does nothing. When the target reports that it
// broke its connection, the timer is taken off the queue, so no further tick reaches the closed
// socket.
void CInactivityTimer::OnTimer(Timers::CTimersQueue<CInactivityTimer>& queue,
                               Timers::TContext<CInactivityTimer>& context) {
  if (!context.Cancelled() && context.target().OnInactivityTimer()) {
    queue.RemoveTimer(context);
  }
}

// A null queue falls back to the process-wide instance. The reference is held for the object's
// whole life.
CUSocketProtocol::CUSocketProtocol(CUSocketOwner* owner, CInactivityQueue* queue)
    : owner_(owner), queue_(queue != nullptr ? *queue : CInactivityQueue::Instance()) {}

CUSocketProtocol::~CUSocketProtocol() = default;

std::optional<CUSocketProtocol::TimePoint> CUSocketProtocol::ConnectionTime() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return connectedAt_;
}

void CUSocketProtocol::SetConnectionTime(std::optional<TimePoint> time) {
  std::lock_guard<std::mutex> guard(mutex_);
  connectedAt_ = time;
}

void CUSocketProtocol::Report(COwnerLink::Use& owner, const std::string& text) {
  if (owner) {
    owner->Report(text);
  }
}

// Without hooks every socket passes. A nonzero result from either plug-in is a failure: it is
// reported to the owner (when one is attached) and the caller refuses the socket. The cipher is
// begun only when bound and no context exists yet.
bool CUSocketProtocol::BeginSecurity(const Platform::Socket& socket, COwnerLink::Use& owner) {
  if (!security_) {
    return true;
  }
  if (security_->CipherBound() && !security_->HasContext() &&
      security_->BeginConnection(socket.Fd()) != 0) {
    Report(owner, kCipherFailed);
    return false;
  }
  if (security_->AuthBound() && security_->Authenticate(socket.Fd()) != 0) {
    Report(owner, kAuthFailed);
    return false;
  }
  return true;
}

// closed_ is cleared first, so OnClose reports this connection's end and HandOver works on it. The
// connect is refused when the owner is detached, the socket is null or security fails.
bool CUSocketProtocol::OnConnected(const Platform::SocketPtr& socket) {
  {
    std::lock_guard<std::mutex> guard(closeMutex_);
    closed_ = false;
  }
  COwnerLink::Use owner = owner_.Acquire();
  if (!owner || !socket || !BeginSecurity(*socket, owner)) {
    return false;
  }
  if (const uint32_t timeout = inactivityMs_.load(); timeout != 0) {
    StartInactivityTimer(timeout);
  }
  // A fresh connection counts from zero before the owner sends anything on it (its cache).
  ResetBytesWritten();
  received_.store(0);
  // Set before the owner is asked, so ConnectionTime already answers inside OnSocketConnected. It
  // is cleared again on refusal.
  SetConnectionTime(std::chrono::system_clock::now());
  const bool accepted = owner->OnSocketConnected(*this);
  if (!accepted) {
    SetConnectionTime(std::nullopt);
  }
  return accepted;
}

// Security runs before the base holds the socket. The owner link is released in its own scope
// before that. closed_ is cleared only once the base Attach has succeeded.
bool CUSocketProtocol::Attach(Platform::SocketPtr socket, Kind kind) {
  if (!socket) {
    return false;
  }
  {
    COwnerLink::Use owner = owner_.Acquire();
    if (!BeginSecurity(*socket, owner)) {
      return false;
    }
  }
  if (!CUSocket::Attach(std::move(socket), kind)) {
    return false;
  }
  std::lock_guard<std::mutex> guard(closeMutex_);
  closed_ = false;
  return true;
}

bool CUSocketProtocol::OnIncoming(Platform::SocketPtr socket,
                                  const Platform::SocketAddress& address) {
  COwnerLink::Use owner = owner_.Acquire();
  if (!owner || !owner->OnAccept(*this, std::move(socket), address)) {
    return false;
  }
  // The owner now holds the accepted socket. The time is stamped on this listener only when the
  // owner took it.
  SetConnectionTime(std::chrono::system_clock::now());
  return true;
}

void CUSocketProtocol::OnDisconnected() {
  // Cleared before the owner is told, so ConnectionTime is already empty inside
  // OnSocketDisconnected.
  SetConnectionTime(std::nullopt);
  if (COwnerLink::Use owner = owner_.Acquire()) {
    owner->OnSocketDisconnected(*this);
  }
}

void CUSocketProtocol::OnDataReady(int count) {
  if (COwnerLink::Use owner = owner_.Acquire()) {
    // The counted reference keeps this object alive for the handler, even if the handler closes or
    // releases the socket.
    owner->OnSocketData(boost::intrusive_ptr<CUSocketProtocol>(this), count);
    return;
  }
  // Nobody reads: drop the bytes so the reader waits again instead of waking at once.
  std::vector<uint8_t> discard(static_cast<size_t>(count));
  CUSocket::Recv(discard.data(), count);
}

void CUSocketProtocol::OnClose() {
  {
    std::lock_guard<std::mutex> guard(closeMutex_);
    // A close that CloseSockets is running, or has already done, is not reported as a peer close.
    // The lock is released before the owner is called, so the handler may itself call
    // CloseSockets.
    if (closing_ || closed_) {
      return;
    }
  }
  if (COwnerLink::Use owner = owner_.Acquire()) {
    owner->OnSocketClosed(*this);
  }
}

void CUSocketProtocol::OnSendStalled() {
  COwnerLink::Use owner = owner_.Acquire();
  Report(owner, FormatText("Connection with %s:%d dropped: it took no data for %d ms",
                           std::string_view(LogHost(RemoteHost())),
                           static_cast<int32_t>(RemotePort()),
                           static_cast<int32_t>(SendTimeout())));
}

void CUSocketProtocol::OnSendOverrun() {
  COwnerLink::Use owner = owner_.Acquire();
  Report(owner, FormatText("Connection with %s:%d dropped: it fell more than %d bytes behind",
                           std::string_view(LogHost(RemoteHost())),
                           static_cast<int32_t>(RemotePort()),
                           static_cast<int32_t>(QueueBound())));
}

void CUSocketProtocol::OnConnectFailed(int error, const std::string& answer) {
  if (COwnerLink::Use owner = owner_.Acquire()) {
    owner->OnSocketConnectFailed(*this, error, answer);
  }
}

void CUSocketProtocol::OnSendRoom() {
  if (COwnerLink::Use owner = owner_.Acquire()) {
    owner->OnSocketRoom(*this);
  }
}

void CUSocketProtocol::OnUnsent(std::vector<uint8_t> bytes) {
  // Encoded bytes belong to a context that is gone, so they are dropped and the cache is left
  // untouched.
  if (security_ && security_->CipherBound()) {
    return;
  }
  // The blocks kept during the queue's last run are already in the cache (its newest bytes), and
  // they are newer than the queue's; everything cached before them is older.
  std::lock_guard<std::mutex> order(unsentMutex_);
  std::vector<uint8_t> cached = Take();
  // Example: the cache holds 10 bytes, 4 of them kept in the current run, so split leaves 6 older
  // bytes. The result is 6 older, then the queued bytes, then the 4 newer. If the run has moved
  // on, newer is 0 and the queued bytes go last. min guards against the cache holding fewer bytes
  // than were counted.
  const size_t newer = keptRun_ == QueueRun() ? std::min(keptInRun_, cached.size()) : 0;
  const auto split = cached.end() - static_cast<std::ptrdiff_t>(newer);
  Add(std::vector<uint8_t>(cached.begin(), split));
  KeepUnsentTail(bytes.data(), bytes.size());
  Add(std::vector<uint8_t>(split, cached.end()));
  // The newer bytes now sit behind the queued ones; resetting keeps a second OnUnsent from moving
  // them again.
  keptInRun_ = 0;
}

void CUSocketProtocol::KeepInOrder(const uint8_t* data, size_t length) {
  // Counts what KeepUnsent actually kept, which may be less than length. A new queue run restarts
  // the count.
  const size_t kept = KeepUnsent(data, length);
  if (const uint64_t run = QueueRun(); run != keptRun_) {
    keptRun_ = run;
    keptInRun_ = 0;
  }
  keptInRun_ += kept;
}

bool CUSocketProtocol::CloseSockets(bool report) {
  {
    std::lock_guard<std::mutex> guard(closeMutex_);
    if (closing_) {
      return true;
    }
    // closed_ stays set after this close finishes, so HandOver and OnClose do nothing until the
    // next connect or attach.
    closing_ = true;
    closed_ = true;
  }
  {
    // Before the connection goes: a sender that still saw it handed over has sent on it.
    std::lock_guard<std::mutex> order(unsentMutex_);
    // A sender inside Send has either finished on this connection or will now see it as not handed
    // over.
    handedOver_ = false;
  }
  UnregisterInactivityTimer();
  if (security_ && security_->CipherBound() && security_->HasContext()) {
    const Platform::SocketPtr socket = MainSocket();
    // The cipher context is ended with the main socket's descriptor, or -1 when there is none.
    security_->CloseConnection(socket ? socket->Fd() : -1);
  }
  CUSocket::CloseSockets(report);
  std::lock_guard<std::mutex> guard(closeMutex_);
  closing_ = false;
  return true;
}

void CUSocketProtocol::HoldUntilHandOver() {
  std::lock_guard<std::mutex> order(unsentMutex_);
  holds_ = true;
}

void CUSocketProtocol::HandOver(bool sendKept) {
  std::lock_guard<std::mutex> order(unsentMutex_);
  {
    // Lock order here is unsentMutex_ then closeMutex_. CloseSockets never holds both at once.
    std::lock_guard<std::mutex> guard(closeMutex_);
    if (closed_) {
      return;
    }
  }
  handedOver_ = true;
  if (!sendKept) {
    return;
  }
  const std::vector<uint8_t> kept = Take();
  // The cache was emptied by Take, so the run count starts over. If SendLocked fails, KeepInOrder
  // keeps the bytes again.
  keptInRun_ = 0;
  if (!kept.empty()) {
    SendLocked(kept.data(), static_cast<int>(kept.size()), false);
  }
}

int CUSocketProtocol::Send(const uint8_t* data, int length, bool noWait) {
  // Any send attempt counts as activity, even an empty one, which returns 0 without taking the
  // lock.
  activity_.store(1);
  if (length <= 0) {
    return 0;
  }
  // One sender at a time, so a kept block and the queue's run it follows are told apart.
  std::lock_guard<std::mutex> order(unsentMutex_);
  // A held connection answers -1 like a failed send. A cache limit of 0 disables holding.
  if (holds_ && !handedOver_ && Limit() > 0) {
    // Behind the bytes kept from before this connection, until its owner hands them over.
    KeepInOrder(data, static_cast<size_t>(length));
    return -1;
  }
  return SendLocked(data, length, noWait);
}

int CUSocketProtocol::SendLocked(const uint8_t* data, int length, bool noWait) {
  int result;
  if (security_ && security_->CipherBound()) {
    if (!security_->HasContext()) {
      // Not connected (or not yet encrypting): kept for the next connection like any block the
      // peer cannot take now.
      KeepInOrder(data, static_cast<size_t>(length));
      return -1;
    }
    int size = 0;
    // Two passes: the first, with a null buffer, asks for the encoded size; the second encodes
    // into a buffer of that size. A failure returns 0 without keeping the block or calling
    // OnBlockTaken.
    if (security_->PreSendData(data, length, nullptr, size) != 0 || size < 0) {
      COwnerLink::Use owner = owner_.Acquire();
      Report(owner, kSecurityFailure);
      return 0;
    }
    std::vector<uint8_t> encoded(static_cast<size_t>(size));
    int encodedSize = size;
    if (security_->PreSendData(data, length, encoded.data(), encodedSize) != 0 ||
        encodedSize < 0 || encodedSize > size) {
      COwnerLink::Use owner = owner_.Acquire();
      Report(owner, kSecurityFailure);
      return 0;
    }
    result = CUSocket::Send(encoded.data(), encodedSize, noWait);
  } else {
    result = CUSocket::Send(data, length, noWait);
  }
  // The plain block is kept, not the encoded one, so a later context can encode it anew.
  if (result == -1) {
    KeepInOrder(data, static_cast<size_t>(length));
  } else {
    OnBlockTaken(data, static_cast<size_t>(length));
  }
  return result;
}

int CUSocketProtocol::Recv(uint8_t* buffer, int size, bool noWait) {
  const int result = CUSocket::Recv(buffer, size, noWait);
  if (result == -1) {
    return -1;
  }
  // Counts raw bytes off the wire, before any decoding. Zero-byte reads pass through undecoded.
  received_.fetch_add(static_cast<uint64_t>(result));
  activity_.store(1);
  if (!security_ || !security_->CipherBound() || result == 0) {
    return result;
  }
  if (!security_->HasContext()) {
    return 0;
  }
  int decodedSize = 0;
  // Decoding also takes two passes. The decoded size must fit the caller's buffer; otherwise the
  // data is dropped with a report.
  if (security_->PostRecvData(buffer, result, nullptr, decodedSize) != 0 || decodedSize < 0 ||
      decodedSize > size) {
    COwnerLink::Use owner = owner_.Acquire();
    Report(owner, kSecurityFailure);
    return 0;
  }
  std::vector<uint8_t> decoded(static_cast<size_t>(decodedSize));
  int written = decodedSize;
  if (security_->PostRecvData(buffer, result, decoded.data(), written) != 0 || written < 0 ||
      written > decodedSize) {
    COwnerLink::Use owner = owner_.Acquire();
    Report(owner, kSecurityFailure);
    return 0;
  }
  std::copy_n(decoded.begin(), written, buffer);
  return written;
}

void CUSocketProtocol::SetInactivityTimeout(uint32_t ms) {
  // Setting the same value leaves any armed timer as it is. Otherwise the old timer goes, and a
  // new one is armed only when the value is nonzero and the socket is open.
  if (inactivityMs_.exchange(ms) == ms) {
    return;
  }
  UnregisterInactivityTimer();
  if (ms != 0 && IsOpen()) {
    StartInactivityTimer(ms);
  }
}

void CUSocketProtocol::StartInactivityTimer(uint32_t ms) {
  if (ms == 0) {
    return;
  }
  // Clears a stale break flag, so the new timer can break again.
  breaking_.store(false);
  UnregisterInactivityTimer();  // one timer per socket
  queue_.CreateTimer(boost::intrusive_ptr<CUSocketProtocol>(this), Timers::Millis(ms), true);
}

void CUSocketProtocol::UnregisterInactivityTimer() {
  // DeleteTimer is repeated until it finds nothing, which removes every timer registered for this
  // socket.
  while (queue_.DeleteTimer(this)) {
  }
}

bool CUSocketProtocol::OnInactivityTimer() {
  // Queued bytes the reader wrote out since the last tick are traffic too: a paused sender makes
  // no send attempts while a slow peer takes its queue.
  const uint64_t written = BytesWritten();
  // Example: 800 bytes at the last tick and 1000 now counts as traffic. 1000 again at the next
  // tick, with activity_ still 0, is idle.
  const bool wroteQueued = writtenAtTick_.exchange(written) != written;
  if (activity_.exchange(0) != 0 || wroteQueued) {
    return false;
  }
  bool idle = false;
  // Only one break runs at a time. A tick that arrives during a break does nothing.
  if (!breaking_.compare_exchange_strong(idle, true)) {
    return false;
  }
  {
    COwnerLink::Use owner = owner_.Acquire();
    const std::string name = owner ? owner->ConnectionName() : std::string();
    if (!name.empty()) {
      WriteLog(kLogEvents, name + ": Breaking connection because incativity timeout has reached");
    }
  }
  // Tells the owner the connection closed. Returning true then stops this timer.
  OnClose();
  breaking_.store(false);
  return true;
}
