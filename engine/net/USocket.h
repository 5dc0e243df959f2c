// CUSocket: the service's network end point: one TCP connection, one TCP listener or one UDP end
// point, over IPv4 and IPv6, with a reader thread of its own; a listener's connections are taken
// through the process's accept loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Common/DebugRefCounter.h"
#include "engine/proxy/ProxySettings.h"
#include "engine/net/SocketWorker.h"
#include "engine/net/StopEvent.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

class CUSocket;
using CUSocketPtr = boost::intrusive_ptr<CUSocket>;

// Life: closed -> connected (Attach) or listening (Listen) -> reading (StartReader(true)) -> closed
// (CloseSockets, or the reader's OnClose after the peer closed or failed); then reusable.
//
// Threads. Listen (TCP) registers the listening sockets with the process's accept loop
// (engine/net/AcceptLoop.h), whose one thread waits on every listener; when connections wait, the
// loop starts an accept thread for this socket that takes them, runs OnIncoming for each and ends,
// so an idle listener costs no thread and the accepts of one socket never overlap. StartReader(true)
// starts a reader thread, which waits in poll() on its sockets and an eventfd of its own, so it
// costs nothing but its stack while idle and ends promptly when told. Every thread, and the loop's
// registration, holds a counted reference to the socket while it runs (is registered), and a copy
// of the descriptors it waits on: a descriptor is closed only by its last holder, after it has been
// shut down, so its number is never reused under a thread, the loop or a sender. The callbacks
// (OnIncoming, OnDataReady, OnClose) run on these threads; at most one reader thread hands data to
// OnDataReady at a time, so bytes are never reordered by a stale reader. The owner must call
// CloseSockets before it drops its last reference to a listening or reading socket (the threads'
// and the registration's references keep it alive otherwise).
//
// Sending (TCP). Send never waits and never turns a block away for being slow: it writes what the
// kernel takes at once and queues the rest behind the bytes already waiting, in order; the reader
// thread waits for room on the socket while the queue holds bytes and writes them out. The queue
// has a limit for the sender to keep to: HasRoom is false while kSendQueueLimit bytes or more wait,
// and once the reader has brought a queue that passed the limit down to half of it, it calls
// OnSendRoom, so a sender that paused its source resumes it. A block offered while fewer than
// kSendQueueLimit bytes wait is always taken whole (the queue passes its limit by that block at
// most); beyond, a sender that goes on (one that serves faster peers besides this one) may queue up
// to the queue bound (kSendQueueBound unless changed). A block that would pass the bound is not
// taken: the peer has fallen too far behind, and its connection is ended by the reader thread
// (OnSendOverrun, then OnClose), every later Send failing until then; so the peer gets the stream
// without a hole, and then a close. A peer that acknowledges no byte for the send patience (30 s)
// while bytes wait for it (queued here or held by the kernel) is closed as a peer that failed:
// OnSendStalled, then OnClose. Progress is what the peer acknowledged, never a send the kernel
// took (its buffer may grow); a sender looks once per eighth of the patience, and the reader keeps
// the watch while bytes wait. Bytes still queued when the connection closes go to OnUnsent.
// BytesWritten counts what the kernel took.
//
// Ending: whichever comes first of CloseSockets and the reader's detection of the peer's close
// wins; a reader that is told to stop never calls OnClose afterwards, and CloseSockets reports
// OnDisconnected once per connection. CloseSockets may be called from any thread, including from a
// callback on the socket's own threads (a thread never waits for itself).
class CUSocket : public CommonDebug::CRefCounter {
 public:
  using Kind = Platform::IpSocketKind;
  static constexpr int kListenBacklog = 5;
  static constexpr int kDefaultSendTimeoutMs = 30000;
  // The queue's limit, at which a sender should pause its source. The kernel's send buffer for
  // the peer (megabytes once a fast peer's window has grown) keeps it busy while the source
  // refills, so the queue needs only to bridge that turn: a peer slower than the source holds at
  // most this and one block here (the queue's storage is kept to twice the limit).
  static constexpr size_t kSendQueueLimit = size_t{64} << 10;
  // How far behind a peer may fall while its sender serves others, before its connection ends
  // (besides what the kernel holds for it): far past the limit, so one block past the limit never
  // ends a connection that the sender paused for. That is minutes of a serial line at 115200
  // baud, and at most 100 MiB for the 25 clients a server takes by default.
  static constexpr size_t kSendQueueBound = size_t{4} << 20;
  static constexpr int kAcceptStopWaitMs = 30000;
  static constexpr int kStopReaderWaitMs = 500;
  // A UDP end point's close waits this long at most for its reader to end. The reader never waits
  // for long (the bytes it reads go to the port's queue), so this is only a bound.
  static constexpr int kUdpReaderStopWaitMs = 30000;
  // How long a datagram waits at most for room in a full send buffer before it counts as lost.
  // The kernel empties the buffer as fast as the interface sends, so room comes in far less
  // unless the interface is stuck.
  static constexpr int kUdpRoomWaitMs = 2000;
  // The reader looks at a peer's progress every eighth of the send patience, at most this often.
  static constexpr int kMinCheckStepMs = 5;

  CUSocket();
  ~CUSocket() override;

  // Opens listening (TCP) or bound (UDP) sockets on every local address of port, IPv4 and IPv6
  // (the IPv6 one IPv6-only; a system without IPv6 listens on IPv4 alone). False, holding
  // nothing, when a socket is already held or either family fails (the port busy on IPv4 alone
  // fails it too, see Platform::ListenAll); LastError() then holds the errno (EADDRINUSE for a
  // busy port). TCP: registers with the accept loop; false, holding nothing, when the loop cannot
  // run or take the sockets.
  bool Listen(Kind kind, uint16_t port);

  // true: stops any reader thread (it ends on its own without touching the socket again) and starts
  // a new one on the held sockets; false when none is held or the thread cannot start.
  // false: tells the reader thread to end; returns at once.
  bool StartReader(bool start);

  // Reading pauses: the reader thread leaves the input alone (so TCP slows the peer, or a full
  // UDP buffer drops datagrams) but goes on writing the send queue and answering a stop; a
  // connection that fails meanwhile is still read to its end. ResumeReading has the reader read
  // again at once. Any thread; a pause outlives a reader restart and ends with CloseSockets.
  void PauseReading();
  void ResumeReading();
  bool ReadingPaused() const { return readPaused_.load(); }
  // For good (a stop of the service): the reader reads its sockets no more, whatever pauses and
  // resumes come (a connection that fails meanwhile is closed without reading what it left), and
  // PullNow hands nothing over; the send queue is still written out. When this returns no
  // hand-over to OnDataReady is under way. Any thread that holds none of this socket's locks and
  // runs none of its callbacks.
  void StopReading();
  // Hands what waits on a connected TCP socket to OnDataReady on the calling thread, as the reader
  // would, so that a caller that has room for the bytes need not wake the reader to get them.
  // False, doing nothing, when nothing waits, the socket has no running reader (closed, UDP) or
  // the reader is handing data over itself at this moment (then it will). Bytes stay in order: the
  // hand-over is serialized with the reader's. Any thread that holds none of this socket's locks.
  bool PullNow();

  // Keep-alive on the connected socket with KeepAliveTime/KeepAliveInterval in whole seconds
  // (rounded up, at least 1) and 10 probes. False when not open or the system refuses.
  bool SetKeepAlive(bool on);

  // Takes a connected socket made elsewhere (an accepted connection). False when one is held.
  virtual bool Attach(Platform::SocketPtr socket, Kind kind);
  // Gives up the held socket without closing it, stops the reader thread and takes the listener
  // out of the accept loop (waiting up to 500 ms for an accept thread that runs); the caller owns
  // what is returned.
  virtual Platform::SocketPtr StopReader();
  // Shuts down and lets go of every held socket, stops the reader, takes the listener out of the
  // accept loop and stops its accept thread (waiting up to 30 s for it, never for itself: no
  // OnIncoming runs once this returns) and, with report, calls OnDisconnected once. A UDP end
  // point's close also waits (up to 30 s, never on the reader itself) for its reader to end, so
  // that when it returns the bound sockets are closed, unless a send on them is still running
  // (its caller holds the last reference then). With no socket held but a UDP destination set,
  // clears the destination and calls OnDisconnected. Always true.
  virtual bool CloseSockets(bool report);
  virtual bool IsOpen() const;

  // TCP: takes the whole block: writes what the kernel takes now and queues the rest behind the
  // bytes already waiting (see Sending above). Returns length when the block was taken, or -1 on
  // failure, without a socket, or when the block would pass the queue bound (LastError ENOBUFS;
  // the connection is being ended). Never waits (noWait changes nothing). Any thread.
  // UDP: one datagram to the destination from a fresh socket; bytes sent or -1.
  // length <= 0: 0.
  virtual int Send(const uint8_t* data, int length, bool noWait = false);
  // UDP: one datagram to `to` on the bound socket of its family (so the bound port is the
  // sender's). A socket whose send buffer is full is waited for (poll for room, as the TCP
  // writer does) up to roomWaitMs, so a sender faster than the kernel's queue loses nothing;
  // a close ends the wait. Bytes sent, or -errno (-EAFNOSUPPORT when no socket of that family is
  // bound, -EAGAIN when no room came in time). Any thread.
  int64_t SendDatagramTo(const Platform::SocketAddress& to, const uint8_t* data, size_t length,
                         int roomWaitMs = kUdpRoomWaitMs);
  // TCP: bytes read (> 0); 0 when nothing is waiting now; -1 when the peer has closed (LastError 0)
  // or the read failed (LastError the errno), or without a socket. Never blocks.
  // UDP: one datagram from the first readable socket (one whose datagram fits the buffer first),
  // recording its sender; 0 when none is waiting or it was empty.
  virtual int Recv(uint8_t* buffer, int size, bool noWait = false);

  // Outgoing connections (engine/net/OutgoingConnect.cpp). TCP: when a connection is held, keeps it
  // (true) unless ReplaceOnConnect, else closes it without reporting; then connects to host:port
  // directly or through the proxy, installs the new connection as the main socket, records host
  // and port as the remote and calls OnConnected. False, with LastError the errno or the proxy
  // code, when the connect fails, is stopped (ECANCELED) or OnConnected refuses it (the socket is
  // closed again). UDP: records host and port and resolves the destination (left unset when the
  // name does not resolve); true. At most one attempt per socket is in flight: a second waits for
  // the first, or gives up with ECANCELED when its stop event fires meanwhile. Must not be called
  // from OnConnected.
  bool Connect(uint16_t port, const std::string& host, Kind kind, const CStopEventPtr& stop = {});
  // The stop event of the connect attempt in flight, null when none is (or it has none). Seen from
  // OnConnected it names the attempt that made the connection, which may differ from the one its
  // owner started last.
  CStopEventPtr ConnectingStop() const;
  void SetProxy(uint16_t port, bool dns, EProxyType kind, std::string host, std::string user,
                std::string password);
  ProxySettings Proxy() const;
  void SetReplaceOnConnect(bool replace);
  bool ReplaceOnConnect() const;
  void SetConnectWaits(const ConnectWaits& waits);

  int LastError() const { return lastError_.load(); }
  Kind GetKind() const;
  Platform::SocketPtr MainSocket() const;

  void SetKeepAliveTimes(uint32_t timeMs, uint32_t intervalMs);
  uint32_t KeepAliveTime() const { return keepAliveTimeMs_.load(); }
  uint32_t KeepAliveInterval() const { return keepAliveIntervalMs_.load(); }
  // The send patience: how long a peer may take no byte while bytes wait for it (30000 ms unless
  // changed; the service takes $PVX_SEND_PATIENCE_MS when set).
  void SetSendTimeout(int ms) { sendTimeoutMs_.store(ms); }
  int SendTimeout() const { return sendTimeoutMs_.load(); }
  // The queue bound (kSendQueueBound unless changed; tests lower it).
  void SetQueueBound(size_t bytes) { queueBound_.store(bytes); }
  size_t QueueBound() const { return queueBound_.load(); }
  // Bytes taken by Send that the kernel has not taken yet.
  size_t QueuedBytes() const;
  // Bytes the kernel took for the peer that the peer has not acknowledged yet (a TCP connection;
  // 0 otherwise, and for a failed one). Any thread.
  uint64_t Unacknowledged() const;
  // Fewer than kSendQueueLimit bytes wait, and the connection is not being ended for falling
  // behind. Any thread.
  bool HasRoom() const;
  // Bytes of this connection's sends that the kernel has taken (TCP), or datagrams' bytes sent.
  uint64_t BytesWritten() const { return written_.load(); }
  // Counts the times Send began to queue bytes in an empty queue: the queued bytes all belong to
  // the run this returns.
  uint64_t QueueRun() const;

  // The UDP destination, and the sender of the last datagram read.
  void SetPeerAddress(const Platform::SocketAddress& address);
  Platform::SocketAddress PeerAddress() const;
  Platform::SocketAddress SenderAddress() const;
  // The remote host text and port of the connection.
  void SetRemote(std::string host, uint16_t port);
  std::string RemoteHost() const;
  uint16_t RemotePort() const;

 protected:
  // After a successful outgoing connect on socket; false refuses it.
  virtual bool OnConnected(const Platform::SocketPtr& socket);
  // An outgoing connect failed (not one that was stopped): error as LastError gives it, and what
  // the proxy answered when it refused (ProxyHandshake::Outcome::answer; empty when none). The
  // connecting thread, once the attempt is over, no lock of this socket held. Base: nothing.
  virtual void OnConnectFailed(int /*error*/, const std::string& /*answer*/) {}
  virtual void OnDisconnected();
  // Bytes are waiting (count of them); the handler reads them with Recv. Reader thread.
  virtual void OnDataReady(int count);
  // A connection accepted by a listener; true when the callee has taken the socket (Attach),
  // false to have it shut down and closed. Accept thread (one at a time per listener).
  virtual bool OnIncoming(Platform::SocketPtr socket, const Platform::SocketAddress& address);
  // The peer closed or a wait failed. Reader or accept thread. Base: CloseSockets(true).
  virtual void OnClose();
  // The peer took no byte for the send patience while bytes waited; OnClose follows at once.
  // Reader thread. Base: nothing.
  virtual void OnSendStalled() {}
  // A Send found the peer further behind than the queue bound; OnClose follows at once. Reader
  // thread. Base: nothing.
  virtual void OnSendOverrun() {}
  // The queue, which had passed kSendQueueLimit, has come down to half of it: a sender may go on.
  // Reader thread, no lock held. Base: nothing.
  virtual void OnSendRoom() {}
  // The count of BytesWritten starts again from 0 (a new connection).
  void ResetBytesWritten() { written_.store(0); }
  // Bytes that Send took but the peer never got, when the connection closes (in order). Called by
  // the thread that closes, without locks held. Base: nothing.
  virtual void OnUnsent(std::vector<uint8_t> /*bytes*/) {}

 private:
  using WorkerPtr = SocketWorkerPtr;

  bool StartReaderLocked();  // caller holds mutex_
  // Connect's attempt; a failed dial leaves its code and the proxy's answer in `failure`.
  struct DialFailure {
    int error = 0;
    std::string answer;
  };
  bool ConnectAttempt(uint16_t port, const std::string& host, Kind kind, const CStopEventPtr& stop,
                      DialFailure& failure);
  // The accept loop's burst: takes the connections waiting on the listening sockets, v6 and v4 in
  // turn until neither has any, and hands each to OnIncoming; with failed, ends the listener as a
  // failed wait (EndFailed). False when it stopped on an error that may last (the loop pauses).
  bool AcceptPending(const WorkerPtr& worker, bool failed,
                     const std::vector<Platform::SocketPtr>& listeners);
  // Hands what waits on `socket` to OnDataReady; what BytesAvailable gave (nothing was handed
  // over unless it is above 0: a negative errno for a failed socket). Caller holds dispatch_.
  int64_t HandOverWaiting(const Platform::Socket& socket);
  // One accepted connection to OnIncoming, unless the listener is closing.
  void HandOver(const WorkerPtr& worker, Platform::Accepted accepted);
  // Ends the accept loop's registration (0: none); the accept thread running for it, told to
  // stop, or null. Called without mutex_.
  static WorkerPtr StopListening(uint64_t listening);
  void RunReader(const WorkerPtr& worker, const std::vector<Platform::SocketPtr>& sockets,
                 Kind kind);
  // Decides, once, that this worker ends by reporting OnClose; false when it was told to stop.
  bool ClaimClose(const WorkerPtr& worker);
  // A worker's wait or read failed (error: the errno, 0 when the peer closed): records the error
  // and, unless the worker was told to stop, reports OnClose.
  void EndFailed(const WorkerPtr& worker, int error);
  int RecvUdp(uint8_t* buffer, int size);
  // Writes queued bytes without blocking. Caller holds sendMutex_. Returns the bytes written, or
  // -errno when the connection failed.
  int64_t FlushLocked(const Platform::Socket& socket);
  size_t QueuedLocked() const { return queue_.size() - queueHead_; }
  // Send's TCP part (see Send).
  int SendStream(const uint8_t* data, size_t length);
  // Wakes the reader thread, so it looks at the queue again. Takes mutex_.
  void WakeReader();
  // Empties the queue (the connection is gone); returns what was queued.
  std::vector<uint8_t> DropQueue();
  // The reader's share of sending: writes what it can and tells whether the bytes move on (and
  // whether a queue that had passed its limit is down to half of it: Room), the peer outstayed the
  // patience (LastError ETIMEDOUT), fell behind past the bound (ENOBUFS) or the connection failed.
  // TCP reader thread.
  enum class QueueState { Moving, Room, Stalled, Overrun, Failed };
  QueueState ServeQueue(const Platform::Socket& socket);
  // The reader's next wait: for room while the queue holds bytes, and until the next look at the
  // peer's progress while bytes wait for it (while none wait, two check steps: a send may start a
  // watch meanwhile, and no other send may come to look).
  struct WriterWait {
    int ms = -1;
    bool forRoom = false;
  };
  WriterWait NextWriterWait();
  // A send gave the kernel bytes for the peer: the patience counts from now unless it already
  // does; once a check step has passed with bytes still waiting, the reader times it (see
  // OutstayedLocked), and so it does when no send came to look a step after the look was due.
  // Caller holds sendMutex_.
  void WatchLocked(const Platform::Socket& socket);
  // Looks at what the peer has acknowledged: progress when that grew; ends the watch when nothing
  // waits for it any more. Caller holds sendMutex_.
  void LookAtPeerLocked(const Platform::Socket& socket, std::chrono::steady_clock::time_point now);
  // The reader's look, once per CheckStep while it times the peer: true when bytes wait for it and
  // it acknowledged none for the send patience. Caller holds sendMutex_; TCP reader thread.
  bool OutstayedLocked(const Platform::Socket& socket);
  std::chrono::milliseconds CheckStep() const;

  mutable std::mutex mutex_;
  Platform::SocketPtr main_;       // guarded by mutex_: the connected or main socket
  Platform::SocketPtr v6_;         // guarded by mutex_: the IPv6 listening or bound socket
  Platform::SocketPtr v4_;         // guarded by mutex_: the IPv4 listening or bound socket
  Platform::SocketPtr accepting_;  // guarded by mutex_: the socket being handed to OnIncoming
  Kind kind_ = Kind::None;         // guarded by mutex_
  uint64_t listening_ = 0;         // guarded by mutex_: the accept loop's registration, 0: none
  WorkerPtr reader_;               // guarded by mutex_
  Platform::SocketAddress peer_;   // guarded by mutex_
  Platform::SocketAddress sender_; // guarded by mutex_
  std::string remoteHost_;         // guarded by mutex_
  uint16_t remotePort_ = 0;        // guarded by mutex_

  ProxySettings proxy_;            // guarded by mutex_
  ConnectWaits connectWaits_;      // guarded by mutex_
  bool replaceOnConnect_ = true;   // guarded by mutex_
  // Held by the one outgoing connect attempt in flight; taken before mutex_, never inside it.
  std::mutex connecting_;
  CStopEventPtr connectingStop_;   // guarded by mutex_: the stop event of that attempt

  // Held by a reader thread (or PullNow) while it decides to hand data over and while OnDataReady
  // runs.
  std::mutex dispatch_;

  std::atomic<bool> readPaused_{false};
  std::atomic<bool> readStopped_{false};  // set under dispatch_: StopReading
  std::atomic<int> lastError_{0};
  std::atomic<uint32_t> keepAliveTimeMs_{7000};
  std::atomic<uint32_t> keepAliveIntervalMs_{1000};
  std::atomic<int> sendTimeoutMs_;
  std::atomic<size_t> queueBound_{kSendQueueBound};
  std::atomic<uint64_t> written_{0};

  // The send queue and its state; taken before mutex_ when both are held.
  mutable std::mutex sendMutex_;
  std::vector<uint8_t> queue_;             // guarded by sendMutex_: bytes from queueHead_ on wait
  size_t queueHead_ = 0;                   // guarded by sendMutex_
  // The send patience's watch (see OutstayedLocked), all guarded by sendMutex_: whether bytes wait
  // for the peer, whether the reader times it, when it last acknowledged any, the most it has
  // acknowledged, the next look.
  bool watching_ = false;
  bool timing_ = false;
  std::chrono::steady_clock::time_point lastProgress_;
  uint64_t ackedSeen_ = 0;
  std::chrono::steady_clock::time_point nextCheck_;
  bool overrun_ = false;                   // guarded by sendMutex_: fell behind past the bound
  bool roomWanted_ = false;                // guarded by sendMutex_: passed the limit; OnSendRoom due
  uint64_t queueRun_ = 0;                  // guarded by sendMutex_
};
