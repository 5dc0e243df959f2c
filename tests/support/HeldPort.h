// HeldPort: a TCP port on 127.0.0.1 that a test keeps for itself before it listens on it.
#pragma once

#include <cstdint>

#include "platform/Socket.h"

namespace TestPeers {

// The port is bound from construction, without listening: a connection to it is refused, and no
// other socket of the system takes it meanwhile (neither a bind to port 0 nor the source port the
// kernel picks for an outgoing connection, which could otherwise even connect to itself). A port
// merely picked and released can be taken by anyone before the test listens on it.
//
// Not thread-safe: one test thread uses it.
class HeldPort {
 public:
  HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // 0 when no port could be bound.
  uint16_t Port() const { return port_; }

  // The held socket starts listening (non-blocking) and is handed over; null on failure. The
  // port stays taken for as long as the caller keeps the listener.
  Platform::SocketPtr Listen(int backlog);

  // Binds the port again once the listener is gone; false when that failed.
  bool Hold();

 private:
  uint16_t port_ = 0;
  Platform::SocketPtr held_;
};

}  // namespace TestPeers
