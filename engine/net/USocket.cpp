// CUSocket: listening, attaching, accepting, the reader thread, bounded sends and reads.
#include "engine/net/USocket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "engine/net/AcceptLoop.h"
#include "platform/Paths.h"
#include "platform/Poll.h"

namespace {

// What an accept's error means for the listener it was made on.
enum class AcceptFailure {
  Drained,    // nothing waits now
  Resources,  // the process or the system is out of descriptors or memory: the connection waits
  Retry,      // that connection failed before it was taken; the next may be fine
  Stuck,      // the listener itself refuses: try again only after a pause
};

AcceptFailure Classify(int error) {
  switch (error) {
    case EAGAIN:
      return AcceptFailure::Drained;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::Resources;
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return AcceptFailure::Retry;
    default:
      return AcceptFailure::Stuck;
  }
}

}  // namespace

CUSocket::CUSocket() : sendTimeoutMs_(Platform::SendPatienceMs()) { Platform::IgnoreSigpipe(); }

CUSocket::~CUSocket() {
  // Every thread and the accept loop's registration hold a reference, so none runs any more (the
  // last may be the one running this).
  for (Platform::SocketPtr* s : {&v6_, &v4_, &main_, &accepting_}) {
    if (*s) {
      (*s)->Shutdown();
    }
  }
}

CUSocket::Kind CUSocket::GetKind() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return kind_;
}

Platform::SocketPtr CUSocket::MainSocket() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return main_;
}

void CUSocket::SetKeepAliveTimes(uint32_t timeMs, uint32_t intervalMs) {
  keepAliveTimeMs_.store(timeMs);
  keepAliveIntervalMs_.store(intervalMs);
}

void CUSocket::SetPeerAddress(const Platform::SocketAddress& address) {
  std::lock_guard<std::mutex> guard(mutex_);
  peer_ = address;
}

Platform::SocketAddress CUSocket::PeerAddress() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return peer_;
}

Platform::SocketAddress CUSocket::SenderAddress() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sender_;
}

void CUSocket::SetRemote(std::string host, uint16_t port) {
  std::lock_guard<std::mutex> guard(mutex_);
  remoteHost_ = std::move(host);
  remotePort_ = port;
}

std::string CUSocket::RemoteHost() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return remoteHost_;
}

uint16_t CUSocket::RemotePort() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return remotePort_;
}

bool CUSocket::Listen(Kind kind, uint16_t port) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (main_) {
    return false;
  }
  lastError_.store(0);
  kind_ = kind;
  Platform::ListenSockets sockets = Platform::ListenAll(kind, port, kListenBacklog);
  if (sockets.error != 0) {
    lastError_.store(sockets.error);
  }
  v4_ = sockets.v4;
  v6_ = sockets.v6;
  main_ = v4_ ? v4_ : v6_;
  if (!main_) {
    return false;
  }
  if (kind != Kind::Tcp) {
    return true;
  }
  std::vector<Platform::SocketPtr> listeners;
  for (const Platform::SocketPtr& s : {v6_, v4_}) {
    if (s) listeners.push_back(s);
  }
  int error = 0;
  listening_ = AcceptLoop::Process().Add(
      listeners,
      [self = CUSocketPtr(this), listeners](const WorkerPtr& worker, bool failed) {
        return self->AcceptPending(worker, failed, listeners);
      },
      error);
  if (listening_ == 0) {
    lastError_.store(error);
    for (Platform::SocketPtr* s : {&v6_, &v4_, &main_}) {
      if (*s) (*s)->Shutdown();  // one family may be missing
      s->reset();
    }
    return false;
  }
  return true;
}

bool CUSocket::Attach(Platform::SocketPtr socket, Kind kind) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (main_ || !socket) {
    return false;
  }
  main_ = std::move(socket);
  kind_ = kind;
  return true;
}

bool CUSocket::StartReader(bool start) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (reader_) {
    reader_->Stop();
    reader_.reset();
  }
  if (!start) {
    return true;
  }
  if (!main_ && !v6_ && !v4_) {
    return false;
  }
  return StartReaderLocked();
}

bool CUSocket::StartReaderLocked() {
  std::vector<Platform::SocketPtr> sockets;
  for (const Platform::SocketPtr& s : {main_, v6_, v4_}) {
    if (s && std::find(sockets.begin(), sockets.end(), s) == sockets.end()) {
      sockets.push_back(s);
    }
  }
  int error = 0;
  reader_ = SocketWorker::Start(
      "reader",
      [self = CUSocketPtr(this), sockets = std::move(sockets), kind = kind_](
          const WorkerPtr& worker) { self->RunReader(worker, sockets, kind); },
      error);
  if (!reader_) {
    lastError_.store(error);
    return false;
  }
  return true;
}

bool CUSocket::ClaimClose(const WorkerPtr& worker) {
  std::lock_guard<std::mutex> guard(mutex_);
  return !worker->stop.exchange(true);
}

void CUSocket::EndFailed(const WorkerPtr& worker, int error) {
  if (error != 0) {
    lastError_.store(error);
  }
  if (ClaimClose(worker)) {
    OnClose();
  }
}

bool CUSocket::AcceptPending(const WorkerPtr& worker, bool failed,
                             const std::vector<Platform::SocketPtr>& listeners) {
  if (failed) {
    int error = 0;
    for (const Platform::SocketPtr& s : listeners) {
      if (error == 0) error = Platform::TakePendingError(*s);
    }
    EndFailed(worker, error);
    return true;
  }
  bool clean = true;
  std::vector<bool> waiting(listeners.size(), true);
  while (!worker->stop.load() && std::find(waiting.begin(), waiting.end(), true) != waiting.end()) {
    for (size_t i = 0; i < listeners.size() && !worker->stop.load(); ++i) {
      if (!waiting[i]) {
        continue;
      }
      Platform::Accepted accepted = Platform::Accept(*listeners[i]);
      if (accepted.socket) {
        HandOver(worker, std::move(accepted));
        continue;
      }
      switch (Classify(accepted.error)) {
        case AcceptFailure::Drained:
          waiting[i] = false;
          break;
        case AcceptFailure::Resources:
          // The connection stays queued; wait a little instead of spinning (a stop ends the wait).
          lastError_.store(accepted.error);
          worker->waker.WaitFor(AcceptLoop::kPauseMs);
          break;
        case AcceptFailure::Retry:
          break;
        case AcceptFailure::Stuck:
          waiting[i] = false;
          clean = false;
          break;
      }
    }
  }
  return clean;
}

void CUSocket::HandOver(const WorkerPtr& worker, Platform::Accepted accepted) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!main_ || worker->stop.load()) {
      accepted.socket->Shutdown();
      return;
    }
    accepting_ = accepted.socket;
  }
  const bool taken = OnIncoming(accepted.socket, accepted.peer);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    accepting_.reset();
  }
  if (!taken) {
    accepted.socket->Shutdown();
  }
}

void CUSocket::RunReader(const WorkerPtr& worker, const std::vector<Platform::SocketPtr>& sockets,
                         Kind kind) {
  std::vector<Platform::PollItem> items(sockets.size() + 1);
  // A connected TCP socket is the only one; its queued bytes are written from here.
  const bool writer = kind == Kind::Tcp && !sockets.empty();
  while (!worker->stop.load()) {
    const WriterWait wait = writer ? NextWriterWait() : WriterWait{};
    // ResumeReading wakes us through the waker.
    const bool reading = !readPaused_.load() && !readStopped_.load();
    for (size_t i = 0; i < sockets.size(); ++i) {
      items[i] = Platform::PollItem{sockets[i]->Fd(), reading, i == 0 && wait.forRoom};
    }
    items.back() = Platform::PollItem{worker->waker.Fd(), true, false};
    const int ready = Platform::Poll(items, wait.ms);
    if (worker->stop.load()) {
      return;
    }
    if (items.back().readable) {
      worker->waker.Reset();  // a sender's call to wait for room; the stop flag is checked above
    }
    const QueueState state = writer ? ServeQueue(*sockets[0]) : QueueState::Moving;
    if (state == QueueState::Room) {
      OnSendRoom();
    } else if (state != QueueState::Moving) {
      if (ClaimClose(worker)) {
        if (state == QueueState::Stalled) {
          OnSendStalled();
        } else if (state == QueueState::Overrun) {
          OnSendOverrun();
        }
        OnClose();
      }
      return;
    }
    std::lock_guard<std::mutex> dispatch(dispatch_);
    if (worker->stop.load()) {
      return;
    }
    if (ready < 0) {
      EndFailed(worker, -ready);
      return;
    }
    if (readStopped_.load()) {
      // Nothing more is read; a connection that failed can take no queued byte either.
      for (size_t i = 0; i < sockets.size(); ++i) {
        if (items[i].failed) {
          EndFailed(worker, Platform::TakePendingError(*sockets[i]));
          return;
        }
      }
      continue;
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
      // A paused socket that failed is read to its end: its peer sends nothing more.
      if (!items[i].readable && (reading || !items[i].failed)) {
        continue;
      }
      const int64_t count = HandOverWaiting(*sockets[i]);
      if (count > 0) {
        break;
      }
      if (kind == Kind::Udp) {
        // An empty datagram (or a pending error) is read and dropped: it is no close.
        uint8_t discard[1];
        Platform::SocketAddress from;
        Platform::ReceiveFrom(*sockets[i], discard, sizeof(discard), from);
        continue;
      }
      // Readable with nothing to read: the peer closed its end or the connection failed, unless
      // another reader took the bytes since the wait.
      const Platform::RecvStatus status = Platform::Peek(*sockets[i]);
      if (status == Platform::RecvStatus::Data || status == Platform::RecvStatus::NothingNow) {
        break;
      }
      EndFailed(worker, count < 0 ? static_cast<int>(-count) : 0);
      return;
    }
  }
}

size_t CUSocket::QueuedBytes() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return QueuedLocked();
}

bool CUSocket::HasRoom() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return QueuedLocked() < kSendQueueLimit && !overrun_;
}

uint64_t CUSocket::Unacknowledged() const {
  const Platform::SocketPtr socket = MainSocket();
  if (!socket || GetKind() != Kind::Tcp) {
    return 0;
  }
  const int64_t held = Platform::BytesUnacknowledged(*socket);
  return held > 0 ? static_cast<uint64_t>(held) : 0;
}

uint64_t CUSocket::QueueRun() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return queueRun_;
}

int64_t CUSocket::FlushLocked(const Platform::Socket& socket) {
  const size_t waiting = QueuedLocked();
  if (waiting == 0) {
    return 0;
  }
  const Platform::SendOutcome out = Platform::SendAll(socket, queue_.data() + queueHead_, waiting, 0);
  if (out.sent > 0) {
    queueHead_ += out.sent;
    written_.fetch_add(out.sent);
  }
  if (queueHead_ == queue_.size()) {
    std::vector<uint8_t>().swap(queue_);  // an idle peer holds no memory
    queueHead_ = 0;
  } else if (queueHead_ >= kSendQueueLimit / 2) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_));
    queueHead_ = 0;
  }
  if (out.error != 0) {
    return -out.error;
  }
  return static_cast<int64_t>(out.sent);
}

std::vector<uint8_t> CUSocket::DropQueue() {
  std::lock_guard<std::mutex> lock(sendMutex_);
  std::vector<uint8_t> left(queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_), queue_.end());
  std::vector<uint8_t>().swap(queue_);
  queueHead_ = 0;
  overrun_ = false;
  roomWanted_ = false;
  watching_ = false;
  timing_ = false;
  ackedSeen_ = 0;
  return left;
}

std::chrono::milliseconds CUSocket::CheckStep() const {
  return std::chrono::milliseconds(std::max(kMinCheckStepMs, sendTimeoutMs_.load() / 8));
}

void CUSocket::WatchLocked(const Platform::Socket& socket) {
  const auto now = std::chrono::steady_clock::now();
  if (!watching_) {
    watching_ = true;
    lastProgress_ = now;
    nextCheck_ = now + CheckStep();
    return;
  }
  // A sender looks once a step; the reader takes over only while bytes wait at that look, so a
  // peer that keeps up costs no wake of its reader.
  if (timing_ || now < nextCheck_) {
    return;
  }
  LookAtPeerLocked(socket, now);
  if (watching_) {
    timing_ = true;
    WakeReader();
  }
}

void CUSocket::LookAtPeerLocked(const Platform::Socket& socket,
                                std::chrono::steady_clock::time_point now) {
  nextCheck_ = now + CheckStep();
  const int64_t unacknowledged = Platform::BytesUnacknowledged(socket);
  if (unacknowledged < 0) {
    return;  // a failed connection: its reader finds out by reading
  }
  // What the peer has acknowledged of this connection's bytes only grows while it takes any; the
  // kernel taking more (its buffer grows, or had room) is no progress of the peer.
  const uint64_t written = written_.load();
  const uint64_t acknowledged = written - std::min<uint64_t>(written, unacknowledged);
  if (acknowledged > ackedSeen_) {
    ackedSeen_ = acknowledged;
    lastProgress_ = now;
  }
  if (unacknowledged == 0 && QueuedLocked() == 0) {
    watching_ = false;  // nothing waits for the peer: the next send starts a new watch
    timing_ = false;
  }
}

bool CUSocket::OutstayedLocked(const Platform::Socket& socket) {
  const auto now = std::chrono::steady_clock::now();
  if (watching_ && !timing_ && now >= nextCheck_ + CheckStep()) {
    // No sender came to look (the stream stopped behind bytes that wait for the peer): the
    // reader takes the watch over.
    LookAtPeerLocked(socket, now);
    timing_ = watching_;
    return false;
  }
  if (!timing_ || now < nextCheck_) {
    return false;
  }
  LookAtPeerLocked(socket, now);
  return watching_ && now - lastProgress_ >= std::chrono::milliseconds(sendTimeoutMs_.load());
}

CUSocket::WriterWait CUSocket::NextWriterWait() {
  std::lock_guard<std::mutex> lock(sendMutex_);
  WriterWait wait;
  wait.forRoom = QueuedLocked() > 0;
  if (!watching_) {
    // A send may start a watch while the reader sleeps: it looks again two steps on.
    wait.ms = static_cast<int>(2 * CheckStep().count());
  } else {
    // While senders look, the reader only wakes a step after a look that did not come.
    const auto due = timing_ ? nextCheck_ : nextCheck_ + CheckStep();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        due - std::chrono::steady_clock::now());
    wait.ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
  }
  return wait;
}

CUSocket::QueueState CUSocket::ServeQueue(const Platform::Socket& socket) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (overrun_) {
    lastError_.store(ENOBUFS);
    return QueueState::Overrun;
  }
  if (MainSocket().get() != &socket) {
    return QueueState::Moving;
  }
  if (QueuedLocked() > 0) {
    const int64_t written = FlushLocked(socket);
    if (written < 0) {
      lastError_.store(static_cast<int>(-written));
      return QueueState::Failed;
    }
  }
  if (OutstayedLocked(socket)) {
    lastError_.store(ETIMEDOUT);
    return QueueState::Stalled;
  }
  if (roomWanted_ && QueuedLocked() <= kSendQueueLimit / 2) {
    roomWanted_ = false;
    return QueueState::Room;
  }
  return QueueState::Moving;
}

int CUSocket::SendStream(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  const Platform::SocketPtr socket = MainSocket();
  if (!socket) {
    return -1;
  }
  if (overrun_) {
    lastError_.store(ENOBUFS);
    return -1;
  }
  if (QueuedLocked() > 0) {
    const int64_t written = FlushLocked(*socket);  // the caller helps the writer along
    if (written < 0) {
      lastError_.store(static_cast<int>(-written));
      return -1;
    }
  }
  const size_t waiting = QueuedLocked();
  if (waiting >= kSendQueueLimit && waiting + length > queueBound_.load()) {
    // Fallen too far behind the others its sender serves: the reader ends the connection, and
    // nothing more is queued, so the peer's stream has no hole before its close.
    overrun_ = true;
    lastError_.store(ENOBUFS);
    WakeReader();
    return -1;
  }
  size_t sent = 0;
  if (waiting == 0) {
    const Platform::SendOutcome out = Platform::SendAll(*socket, data, length, 0);
    written_.fetch_add(out.sent);
    if (out.error != 0) {
      lastError_.store(out.error);
      return -1;
    }
    sent = out.sent;
    WatchLocked(*socket);  // bytes wait for the peer, in the kernel at least
    if (sent == length) {
      return static_cast<int>(length);
    }
    ++queueRun_;
    timing_ = true;
    WakeReader();  // the reader waits for room and times the peer from now on
  }
  if (queue_.capacity() < 2 * kSendQueueLimit) {
    queue_.reserve(2 * kSendQueueLimit);  // a queue within its limit never grows past this
  }
  queue_.insert(queue_.end(), data + sent, data + length);
  if (QueuedLocked() >= kSendQueueLimit) {
    roomWanted_ = true;
  }
  return static_cast<int>(length);
}

void CUSocket::WakeReader() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (reader_) {
    reader_->waker.Signal();
  }
}

CUSocket::WorkerPtr CUSocket::StopListening(uint64_t listening) {
  return listening != 0 ? AcceptLoop::Process().Remove(listening) : nullptr;
}

Platform::SocketPtr CUSocket::StopReader() {
  Platform::SocketPtr held;
  uint64_t listening = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    held = std::move(main_);
    main_.reset();
    if (reader_) {
      reader_->Stop();
      reader_.reset();
    }
    listening = std::exchange(listening_, 0);
  }
  if (const WorkerPtr accept = StopListening(listening)) {
    accept->WaitDone(kStopReaderWaitMs);
  }
  std::vector<uint8_t> unsent = DropQueue();
  if (!unsent.empty()) {
    OnUnsent(std::move(unsent));
  }
  return held;
}

void CUSocket::PauseReading() { readPaused_.store(true); }

void CUSocket::StopReading() {
  std::lock_guard<std::mutex> dispatch(dispatch_);  // a hand-over under way ends first
  readStopped_.store(true);
}

bool CUSocket::PullNow() {
  std::unique_lock<std::mutex> dispatch(dispatch_, std::try_to_lock);
  if (!dispatch.owns_lock() || readStopped_.load()) {
    return false;
  }
  Platform::SocketPtr socket;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // As the reader looks at its stop flag under dispatch_: a socket being closed is left alone.
    if (!reader_ || reader_->stop.load() || kind_ != Kind::Tcp) {
      return false;
    }
    socket = main_;
  }
  // Nothing, a peer's close or a failure: the reader finds out.
  return socket && HandOverWaiting(*socket) > 0;
}

int64_t CUSocket::HandOverWaiting(const Platform::Socket& socket) {
  const int64_t count = Platform::BytesAvailable(socket);
  if (count > 0) {
    OnDataReady(static_cast<int>(std::min<int64_t>(count, INT32_MAX)));
  }
  return count;
}

void CUSocket::ResumeReading() {
  if (readPaused_.exchange(false)) {
    WakeReader();
  }
}

bool CUSocket::CloseSockets(bool report) {
  Platform::SocketPtr held[4];
  uint64_t listening = 0;
  WorkerPtr udpReader;  // a UDP end point's reader, waited for below
  readPaused_.store(false);  // the next connection starts reading
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!main_) {
      if (peer_.IsSet()) {
        peer_.Clear();
        lock.unlock();
        OnDisconnected();
      }
      return true;
    }
    if (reader_) {
      reader_->Stop();
      if (kind_ == Kind::Udp) udpReader = reader_;
      reader_.reset();
    }
    listening = std::exchange(listening_, 0);
    held[0] = std::move(v6_);
    held[1] = std::move(v4_);
    held[2] = std::move(main_);
    held[3] = accepting_;
    v6_.reset();
    v4_.reset();
    main_.reset();
  }
  // Out of the loop first: a listening socket shut down under it would be reported as failed.
  const WorkerPtr accept = StopListening(listening);
  for (Platform::SocketPtr& s : held) {
    if (s) {
      s->Shutdown();
      s.reset();
    }
  }
  if (accept) {
    accept->WaitDone(kAcceptStopWaitMs);
  }
  if (udpReader) {
    // The reader holds the bound sockets until it ends: once it has, the port is free for the
    // next bind (a connection made anew on the same port binds it at once).
    udpReader->WaitDone(kUdpReaderStopWaitMs);
  }
  std::vector<uint8_t> unsent = DropQueue();
  if (!unsent.empty()) {
    OnUnsent(std::move(unsent));
  }
  if (report) {
    OnDisconnected();
  }
  return true;
}

bool CUSocket::IsOpen() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return (kind_ == Kind::Tcp || kind_ == Kind::Udp) && main_;
}

bool CUSocket::SetKeepAlive(bool on) {
  Platform::SocketPtr socket;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!((kind_ == Kind::Tcp || kind_ == Kind::Udp) && main_)) {
      return false;
    }
    socket = main_;
  }
  const Platform::Result result =
      Platform::SetKeepAlive(*socket, on, keepAliveTimeMs_.load(), keepAliveIntervalMs_.load());
  if (!result) {
    lastError_.store(result.error());
  }
  return result.ok();
}

int CUSocket::Send(const uint8_t* data, int length, bool /*noWait*/) {
  if (length <= 0) {
    return 0;
  }
  Platform::SocketPtr socket;
  Platform::SocketAddress peer;
  Kind kind;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    kind = kind_;
    socket = main_;
    peer = peer_;
  }
  if (kind == Kind::Tcp) {
    if (!socket) {
      return -1;
    }
    return SendStream(data, static_cast<size_t>(length));
  }
  if (kind == Kind::Udp) {
    const int64_t sent = Platform::SendDatagram(peer, data, static_cast<size_t>(length));
    if (sent < 0) {
      lastError_.store(static_cast<int>(-sent));
      return -1;
    }
    written_.fetch_add(static_cast<uint64_t>(sent));
    return static_cast<int>(sent);
  }
  return -1;
}

int64_t CUSocket::SendDatagramTo(const Platform::SocketAddress& to, const uint8_t* data,
                                 size_t length, int roomWaitMs) {
  Platform::SocketPtr socket;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (kind_ == Kind::Udp) socket = to.IsIpv4() ? v4_ : to.IsIpv6() ? v6_ : nullptr;
  }
  if (!socket) return -EAFNOSUPPORT;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(roomWaitMs);
  for (;;) {
    const int64_t sent = Platform::SendDatagramOn(*socket, to, data, length);
    if (sent != -EAGAIN) return sent;
    // The send buffer is full: the kernel has not sent the datagrams before this one yet.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return sent;
    std::array<Platform::PollItem, 1> room{Platform::PollItem{socket->Fd(), false, true}};
    const int ready = Platform::Poll(room, static_cast<int>(left.count()));
    if (ready < 0) return sent;
    if (room[0].failed) {
      // Shut down by a close (or failed): the send's own error says which.
      return Platform::SendDatagramOn(*socket, to, data, length);
    }
  }
}

int CUSocket::Recv(uint8_t* buffer, int size, bool /*noWait*/) {
  Platform::SocketPtr socket;
  Kind kind;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    kind = kind_;
    socket = main_;
  }
  if (kind == Kind::Udp) {
    return RecvUdp(buffer, size);
  }
  if (kind != Kind::Tcp || !socket || size < 0) {
    return -1;
  }
  const Platform::RecvOutcome out = Platform::Receive(*socket, buffer, static_cast<size_t>(size));
  switch (out.status) {
    case Platform::RecvStatus::Data:
      return static_cast<int>(out.bytes);
    case Platform::RecvStatus::NothingNow:
      return 0;
    case Platform::RecvStatus::Closed:
      lastError_.store(0);
      return -1;
    case Platform::RecvStatus::Failed:
      lastError_.store(out.error);
      return -1;
  }
  return -1;
}

int CUSocket::RecvUdp(uint8_t* buffer, int size) {
  std::vector<Platform::SocketPtr> sockets;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Platform::SocketPtr& s : {main_, v6_, v4_}) {
      if (s && std::find(sockets.begin(), sockets.end(), s) == sockets.end()) {
        sockets.push_back(s);
      }
    }
  }
  if (sockets.empty() || size < 0) {
    return -1;
  }
  std::vector<Platform::PollItem> items;
  for (const Platform::SocketPtr& s : sockets) {
    items.push_back(Platform::PollItem{s->Fd(), true, false});
  }
  if (Platform::Poll(items, 0) <= 0) {
    return 0;
  }
  const Platform::Socket* chosen = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].readable) {
      continue;
    }
    if (chosen == nullptr) {
      chosen = sockets[i].get();
    }
    const int64_t count = Platform::BytesAvailable(*sockets[i]);
    if (count >= 0 && count <= size) {
      chosen = sockets[i].get();
      break;
    }
  }
  if (chosen == nullptr) {
    return 0;
  }
  Platform::SocketAddress from;
  const Platform::RecvOutcome out =
      Platform::ReceiveFrom(*chosen, buffer, static_cast<size_t>(size), from);
  if (out.status == Platform::RecvStatus::Data) {
    std::lock_guard<std::mutex> guard(mutex_);
    sender_ = from;
    return static_cast<int>(out.bytes);
  }
  if (out.status == Platform::RecvStatus::Failed) {
    lastError_.store(out.error);
    return -1;
  }
  return 0;
}

bool CUSocket::OnConnected(const Platform::SocketPtr& /*socket*/) { return true; }
void CUSocket::OnDisconnected() {}
void CUSocket::OnDataReady(int /*count*/) {}
bool CUSocket::OnIncoming(Platform::SocketPtr /*socket*/,
                          const Platform::SocketAddress& /*address*/) {
  return false;
}
void CUSocket::OnClose() { CloseSockets(true); }
