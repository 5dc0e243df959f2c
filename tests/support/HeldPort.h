// HeldPort: TCP ports a test keeps for itself before something listens on them: on 127.0.0.1 for
// the test's own listener, or on every address for one the product will listen on.
#pragma once

#include <cstdint>
#include <vector>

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

// A TCP port bound on every address, 0.0.0.0 and (where the system has IPv6) [::] IPv6-only,
// with SO_REUSEADDR and without listening, for a port the product itself will listen on: the
// product listens on every address, so a port held on 127.0.0.1 alone could still be bound by
// another program on another address (127.0.3.1:0 before a connect), which keeps the product's
// listener out. Held this way no other socket takes it, on any address, while the product's
// listener can still listen on it. The port stays taken while sockets are kept; port 0 and no
// sockets when none could be bound.
struct HeldEverywhere {
  uint16_t port = 0;
  std::vector<Platform::SocketPtr> sockets;
};
HeldEverywhere HoldEverywhere();

}  // namespace TestPeers
