// OneShotReceiver: a TCP listener that takes one connection and everything sent on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace TestPeers {

// A port on 127.0.0.1 that nothing listens on (LoopbackPeers.h declares it too).
uint16_t UnusedPort();

// Holds no platform socket type in its interface, so tests that also use the control-socket client
// can include it. Any one thread.
class OneShotReceiver {
 public:
  OneShotReceiver();  // listens on a free port (the tests send to 127.0.0.1)
  ~OneShotReceiver();
  uint16_t Port() const;
  // Waits up to timeoutMs for a connection, then reads until the peer closes (or the time runs
  // out). Nothing when no connection came.
  std::optional<std::string> Receive(int timeoutMs = 10000);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace TestPeers
