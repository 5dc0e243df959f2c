// CUnixServer: a one-client-at-a-time server on a local socket, with its own thread and checked
// peer credentials.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Result.h"
#include "platform/UnixClient.h"
#include "platform/WakeEvent.h"

namespace Platform {

// The socket file has mode 0660 and, when the group "pvx" exists, that group. A connecting peer is
// served only when SO_PEERCRED shows root, this process's user, or a member of "pvx"; any other
// peer is closed before a byte is read.
//
// One client at a time. The server listens for its whole life, so a client that connects right
// after the previous one left waits in the queue and is served as soon as the server has seen the
// previous one go (a client's end of the connection is always handled before the next is taken).
// A client that comes while another is being served is refused: it is sent the refusal bytes (see
// SetRefusal) and closed. With the queue full, a connect fails at once (EAGAIN).
//
// A served client may be given a deadline (ExpireClientAt, from a hook): when it passes, the server
// thread drops the client and then calls OnExpired, so that a client that stalls gives its place up.
//
// The server thread calls OnConnect, OnData (each read, at most kChunk bytes), OnExpired and
// OnDisconnect, one at a time. Send may be called from any thread. Subclasses overriding the hooks
// must call Stop in their destructor.
class CUnixServer {
 public:
  static constexpr size_t kChunk = 4096;
  using Clock = std::chrono::steady_clock;

  explicit CUnixServer(SocketKind kind);
  virtual ~CUnixServer();
  CUnixServer(const CUnixServer&) = delete;
  CUnixServer& operator=(const CUnixServer&) = delete;

  // Makes the socket at path (creating its folder) and starts the thread. Fails when already
  // started, when another server answers at path, or when the socket or thread cannot be made. A
  // stale socket file left at path is replaced.
  Result Start(const std::string& path);
  // Stops the thread (waking it from any wait, and a Send waiting on the server thread), drops the
  // client and removes the socket file when it is still ours. Returns once the thread has ended.
  // Idempotent. Called from a hook on the server thread it only asks the loop to end; a later call
  // from another thread (or the destructor) finishes the work.
  void Stop();

  bool Running() const { return running_.load(); }
  bool Connected() const { return connected_.load(); }

  enum class SendMode {
    DropIfFull,  // never waits: a client that cannot take the bytes now is dropped
    Wait,        // waits up to the send time-out for room; then the client is dropped
  };
  // Sends to the connected client (a seqpacket server: one record). ENOTCONN when there is none.
  // A client that fails a send is shut down; the server thread then closes it.
  Result Send(std::string_view data, SendMode mode);
  // The longest a SendMode::Wait send waits (default 10 s). The client is dropped when it passes.
  void SetSendTimeout(std::chrono::milliseconds timeout) { sendTimeout_ = timeout; }
  // What a refused client is sent before it is closed (default: nothing). Call before Start.
  void SetRefusal(std::string bytes) { refusal_ = std::move(bytes); }

  static constexpr int kBacklog = 8;  // clients waiting to be served or refused

 protected:
  virtual void OnConnect() {}
  // One read's bytes; false drops the client. Exceptions also drop the client.
  virtual bool OnData(std::string_view chunk) {
    (void)chunk;
    return true;
  }
  virtual void OnDisconnect() {}
  // The served client was dropped (OnDisconnect has run) because its deadline had passed.
  virtual void OnExpired() {}

  // Sets the served client's deadline (Clock::time_point::max(): none). Server thread only: call
  // it from OnConnect or OnData. Every new client starts without one.
  void ExpireClientAt(Clock::time_point when) { expiry_ = when; }

 private:
  void Loop();
  Result Listen();          // Start: binds a fresh socket and renames it into place
  void DropClient();        // server thread
  void TakeOrRefuse();      // server thread: the listener has a client waiting
  void CloseListener();

  const SocketKind kind_;
  std::string path_;
  WakeEvent wake_;          // Stop signals it; Start resets it
  int listener_ = -1;       // server thread (Start before the thread exists)
  std::string refusal_;     // set before Start
  unsigned long long ino_ = 0, dev_ = 0;  // identity of our socket file
  std::mutex clientMutex_;
  int client_ = -1;         // guarded by clientMutex_; set and closed only by the server thread,
                            // which reads it without the lock
  Clock::time_point expiry_ = Clock::time_point::max();  // server thread only
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  std::atomic<std::chrono::milliseconds> sendTimeout_{std::chrono::milliseconds(10000)};
  std::thread thread_;
};

// True when the peer of a connected local socket may use the service's sockets (see CUnixServer).
bool PeerAllowed(int fd);

}  // namespace Platform
