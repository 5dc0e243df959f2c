// LoopbackPeers: peers for outgoing-connection tests: a scripted fake proxy, an echo server and
// helpers to read and write a connected socket within a bounded time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "platform/WakeEvent.h"

namespace TestPeers {

// A port that nothing listens on. It stays bound on every address, without listening, for the
// rest of the process (HoldEverywhere): no other program's bind to port 0 on any address or
// outgoing connection takes it, while a listener that sets SO_REUSEADDR (the product's, sshd's, the
// proxies') can still listen on it. A port merely picked and released could be taken by another
// test process first, whose listener then keeps ours out.
uint16_t UnusedPort();

// Sends all of text; true when it went.
bool SendText(const Platform::Socket& socket, const std::string& text);
// Reads until length bytes came, the peer closed, or timeoutMs passed; returns what came.
std::string ReadFor(const Platform::Socket& socket, size_t length, int timeoutMs);

// One step of a fake proxy's script: read exactly `read` bytes (or, with toBlankLine, up to and
// including "\r\n\r\n"), then send `reply` (nothing when empty).
struct ProxyStep {
  size_t read = 0;
  bool toBlankLine = false;
  std::string reply;
};

// Listens on 127.0.0.1 and serves one connection by its script; after the last step it sends
// `afterScript` (bytes of a device that speaks first) in the same write as the last reply, then
// keeps the connection open, silent, until destroyed. Received() is everything read.
class FakeProxy {
 public:
  FakeProxy(std::vector<ProxyStep> script, std::string afterScript = {});
  ~FakeProxy();
  uint16_t Port() const { return port_; }
  // Waits (up to 10 s) until the script has run or the client went; then what was read.
  std::string Received();
  // Waits (up to 10 s) until at least n bytes were read; false when they did not come.
  bool WaitReceived(size_t n);
  int Accepted();

 private:
  void Run();
  std::vector<ProxyStep> script_;
  std::string after_;
  Platform::SocketPtr listener_;
  uint16_t port_ = 0;
  Platform::WakeEvent stop_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string received_;  // guarded by m_
  bool done_ = false;     // guarded by m_
  int accepted_ = 0;      // guarded by m_
  std::thread thread_;
};

// Echoes every byte back on every connection it accepts on 127.0.0.1, until destroyed.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  uint16_t Port() const { return port_; }

 private:
  void Run();
  Platform::SocketPtr listener_;
  uint16_t port_ = 0;
  Platform::WakeEvent stop_;
  std::thread thread_;
};

}  // namespace TestPeers
