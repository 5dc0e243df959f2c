// CMirrorServer: the TCP listener that receives mirror requests from other machines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Socket.h"
#include "platform/Waker.h"
#include "service/MirrorListener.h"

// Bounds on what one sender may hold of the listener.
struct SMirrorServerLimits {
  // From the accept to the end of the request; an idle sender is dropped after it.
  std::chrono::milliseconds requestTimeout{30000};
  // The longest request; a sender that passes it is dropped.
  size_t maxRequest = 64 * 1024;
  // Senders served at the same time; further ones wait in the listen backlog until one goes.
  size_t maxSenders = 16;
};

// Listens on every local address of the port (IPv4 and, where the system has it, IPv6-only) and
// serves up to maxSenders connections at once on one thread, each read until its request is whole:
// the text up to and including "</proto>". A sender that closes, runs out of time or passes the
// size cap before that gives what it sent so far (nothing when it sent nothing). Each request's
// text and the sender's numeric host text go to the callback, on the listener's thread, one at a
// time; the connection is then closed. Nothing is ever written to a sender.
//
// Start and Stop are called by the owner's thread (not concurrently with each other). The callback
// must not call Stop. Exceptions leaving the callback are caught and logged.
class CMirrorServer final : public CMirrorListener {
 public:
  explicit CMirrorServer(SMirrorServerLimits limits = {});
  ~CMirrorServer() override;  // Stop()

  // Binds the port and starts the listener's thread. When the IPv4 port cannot be bound or listened
  // on, that is logged ("Unable to start listening to local TCP port ...") and the IPv6 port alone is
  // served, if any; with neither the server stays idle (Listening() false) while Start still returns
  // true: nothing else of the service depends on it.
  // False when a thread runs already, when the server was stopped, or when the thread or its wake-up
  // descriptor cannot be made.
  bool Start(uint16_t port, Callback callback) override;
  // Closes the listening sockets and every sender's connection and returns when the thread has
  // ended: no callback runs afterwards. Idempotent; the server cannot be started again.
  void Stop() override;

  // True while the thread serves a bound port.
  bool Listening() const { return listening_.load(); }

 private:
  void Run();

  const SMirrorServerLimits limits_;
  Platform::Waker waker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  // Set by Start before the thread begins and released by Stop after it ended; read by the thread.
  Platform::ListenSockets listeners_;
  Callback callback_;
  std::thread thread_;
};
