// CMirrorServer: the TCP listener that receives mirror requests from other machines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Socket.h"
#include "platform/WakeEvent.h"
#include "service/MirrorListener.h"

// Bounds on what senders may hold of the listener. The port is open to the network, so a few
// idle connections must not keep real requests out: places are many, idle senders are dropped
// soon, one source address holds only a few places, and a full table gives way to a new sender.
struct SMirrorServerLimits {
  // From the accept to the first byte; a sender that has sent nothing is dropped after it.
  std::chrono::milliseconds firstBytesTimeout{5000};
  // From the accept to the end of the request; a sender that has not finished is dropped after it.
  std::chrono::milliseconds requestTimeout{15000};
  // The longest request; a sender that passes it is dropped.
  size_t maxRequest = 64 * 1024;
  // Senders served at the same time.
  size_t maxSenders = 512;
  // Senders from one source address at the same time; a further one is closed at once.
  size_t maxPerSource = 8;
};

class CMirrorServer final : public CMirrorListener {
 public:
  explicit CMirrorServer(SMirrorServerLimits limits = {});
  ~CMirrorServer() override;  // Stop()

  // Binds the port and starts the listener's thread. When the IPv4 port cannot be bound or listened
  // on, that is logged ("Unable to start listening to local TCP port ...") and the IPv6 port alone
  // is served, if any; with neither the server stays idle (Listening() false) while Start still
  // returns true: nothing else of the service depends on it. False when a thread runs already, when
  // the server was stopped, or when the thread (its reason is logged) or its wake-up descriptor
  // cannot be made.
  bool Start(uint16_t port, Callback callback) override;
  // Closes the listening sockets and every sender's connection and returns when the thread has
  // ended: no callback runs afterwards. Idempotent; the server cannot be started again.
  void Stop() override;

  // True while the thread serves a bound port.
  bool Listening() const { return listening_.load(); }

 private:
  void Run();

  const SMirrorServerLimits limits_;
  Platform::WakeEvent waker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  // Set by Start before the thread begins and released by Stop after it ended; read by the thread.
  Platform::ListenSockets listeners_;
  Callback callback_;
  std::thread thread_;
};
