// CUSocketProtocol: the socket a protocol holds: forwards socket events to its owner, counts
// traffic, keeps unsent bytes, runs the security plug-ins and breaks silent connections.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/Texts.h"
#include "engine/packet/Cache.h"
#include "engine/net/InactivityTimer.h"
#include "engine/net/OwnerLink.h"
#include "engine/security/SecurityHooks.h"
#include "engine/net/USocket.h"
#include "engine/net/USocketOwner.h"

// Events go to the owner (see CUSocketOwner) until DetachOwner returns. Counters and the activity
// flag are atomic (the bytes sent are those the kernel took, CUSocket::BytesWritten); the connection time is guarded by mutex_, the closing flags by closeMutex_;
// Send holds unsentMutex_ throughout, so senders take turns (see docs/THREADS.md), and so do a
// connection's hand-over (HandOver) and its end.
// The security hooks are set before the socket connects and not changed while it is open.
// The inactivity timer holds a counted reference to the socket while it is armed; CloseSockets
// removes it.
class CUSocketProtocol : public CUSocket, public CCache {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr const char* kCipherFailed = Texts::kCannotEncrypt.data();
  static constexpr const char* kAuthFailed = Texts::kAuthenticationFailed.data();
  static constexpr const char* kSecurityFailure = Texts::kCannotDecode.data();

  // owner may be null; queue null: the process's inactivity queue.
  explicit CUSocketProtocol(CUSocketOwner* owner, CInactivityQueue* queue = nullptr);
  ~CUSocketProtocol() override;

  // No owner callback runs after this returns (one running on the calling thread may finish).
  void DetachOwner() { owner_.Detach(); }
  void SetSecurity(std::unique_ptr<CSecurityHooks> security) { security_ = std::move(security); }
  CSecurityHooks* Security() const { return security_.get(); }

  // Begins the cipher and authenticates the peer on socket (refusing with a report on failure),
  // then holds it.
  bool Attach(Platform::SocketPtr socket, Kind kind) override;
  // Returns at once while another close runs. Removes the inactivity timer, ends the cipher
  // context, then closes as CUSocket does.
  bool CloseSockets(bool report) override;
  // With a cipher the block is encoded. A block that cannot be sent (-1: no connection, no cipher
  // context yet, a failed connection, a peer too far behind) goes to KeepUnsent as the caller gave
  // it. The bytes count as sent once the kernel has taken them (BytesSent).
  int Send(const uint8_t* data, int length, bool noWait = false) override;
  // Counts the bytes on the wire and decodes them with a cipher (dropping them, 0, without a
  // context or when decoding fails).
  int Recv(uint8_t* buffer, int size, bool noWait = false) override;

  // For an owner that hands the bytes kept from before a connection over itself: from then on,
  // every new connection holds what is sent to it, kept in order behind those bytes as for a
  // connection that is down, until the owner calls HandOver; so nothing sent while the owner is
  // still taking the connection in overtakes them. A cache of limit 0 keeps nothing to overtake,
  // and nothing is held.
  void HoldUntilHandOver();
  // Ends the current connection's hold: with sendKept the kept bytes go out first (what they
  // cannot be sent with is kept again), then everything sent later. Nothing once the connection
  // has closed: the next one holds anew.
  void HandOver(bool sendKept);

  // Sets the inactivity time-out (0: off); an open socket gets its timer re-armed.
  void SetInactivityTimeout(uint32_t ms);
  uint32_t InactivityTimeout() const { return inactivityMs_.load(); }
  // Arms the periodic inactivity timer (replacing an armed one); nothing for 0.
  void StartInactivityTimer(uint32_t ms);
  void UnregisterInactivityTimer();
  // One tick; true when the connection was broken (the timer then stops). Sends, receives and
  // queued bytes written out since the last tick are activity.
  bool OnInactivityTimer();

  uint64_t BytesSent() const { return BytesWritten(); }
  uint64_t BytesReceived() const { return received_.load(); }
  // When the peer connected; nothing after a disconnect.
  std::optional<TimePoint> ConnectionTime() const;

 protected:
  // What becomes of a block Send could not send at all; here it goes into the cache. A socket
  // whose blocks are whole protocol messages keeps only what may be replayed to another peer (the
  // port's data, plain). Returns the bytes it put into the cache. Called in the send order (see
  // unsentMutex_), one call at a time with OnBlockTaken and KeepUnsentTail.
  virtual size_t KeepUnsent(const uint8_t* data, size_t length) {
    Add(data, length);
    return length;
  }
  // The end of the send queue that a closed connection never wrote: its first block may lack its
  // head (the kernel took that). Here it is kept as any unsent block.
  virtual size_t KeepUnsentTail(const uint8_t* data, size_t length) { return KeepUnsent(data, length); }
  // Send took the block whole (written, or queued behind the bytes that wait): a socket whose
  // blocks are messages may note their bounds, to tell them apart in KeepUnsentTail. Base: nothing.
  virtual void OnBlockTaken(const uint8_t* /*data*/, size_t /*length*/) {}
  bool OnConnected(const Platform::SocketPtr& socket) override;
  void OnDisconnected() override;
  void OnDataReady(int count) override;
  bool OnIncoming(Platform::SocketPtr socket, const Platform::SocketAddress& address) override;
  void OnClose() override;
  // Report the drop of a peer that acknowledged nothing for the send patience, or that fell
  // behind past the queue bound.
  void OnSendStalled() override;
  void OnSendOverrun() override;
  // Tells the owner (OnSocketRoom).
  void OnSendRoom() override;
  // Tells the owner (OnSocketConnectFailed).
  void OnConnectFailed(int error, const std::string& answer) override;
  // Queued bytes of a closed connection go to KeepUnsent, in front of the blocks kept while they
  // waited; with a cipher they were encoded for a context that is gone, so they are dropped.
  void OnUnsent(std::vector<uint8_t> bytes) override;

 private:
  // Steps shared by a connect and an attach: begin the cipher, authenticate. False refuses.
  bool BeginSecurity(const Platform::Socket& socket, COwnerLink::Use& owner);
  void Report(COwnerLink::Use& owner, const std::string& text);
  void SetConnectionTime(std::optional<TimePoint> time);
  // KeepUnsent, counting the block as newer than the bytes queued in the current run.
  void KeepInOrder(const uint8_t* data, size_t length);
  // Send's work (encoding and sending, or keeping). Caller holds unsentMutex_.
  int SendLocked(const uint8_t* data, int length, bool noWait);

  COwnerLink owner_;
  CInactivityQueue& queue_;
  std::unique_ptr<CSecurityHooks> security_;

  std::atomic<int> activity_{0};
  std::atomic<uint64_t> writtenAtTick_{0};  // BytesWritten at the last inactivity tick
  std::atomic<bool> breaking_{false};  // a break for inactivity is being carried out
  std::atomic<uint64_t> received_{0};
  std::atomic<uint32_t> inactivityMs_{0};

  mutable std::mutex mutex_;
  std::optional<TimePoint> connectedAt_;  // guarded by mutex_

  // Keeps the cache in stream order: senders one at a time, a closed connection's queued bytes
  // go in front of the blocks kept while they waited, and a held connection takes nothing ahead
  // of its hand-over (CloseSockets ends a connection's hand-over under it, before the connection
  // goes, so a sender never reaches the next connection through the last one's).
  std::mutex unsentMutex_;
  uint64_t keptRun_ = 0;    // guarded by unsentMutex_: the queue's run the kept blocks follow
  size_t keptInRun_ = 0;    // guarded by unsentMutex_: bytes kept since that run began
  bool holds_ = false;      // guarded by unsentMutex_: new connections wait for HandOver
  bool handedOver_ = false; // guarded by unsentMutex_: the current connection's hold has ended

  std::mutex closeMutex_;
  bool closing_ = false;  // guarded by closeMutex_: a CloseSockets runs now
  bool closed_ = false;   // guarded by closeMutex_: closed, until the next connect or attach
};
