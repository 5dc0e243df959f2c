// Helpers for tests of running connections: the log lines waited for, bounded polling of counters,
// and a loopback TCP listener standing in for a remote host.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Common/Log.h"
#include "platform/Poll.h"
#include "platform/Socket.h"
#include "support/LoopbackPeers.h"

namespace ConnectionTestKit {

using namespace std::chrono_literals;
constexpr auto kWait = 10s;

// The lines of the process's log, waited for with a bounded time-out.
class LogLines {
 public:
  LogLines() {
    CLog::Instance().SetLineSink([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(mutex_);
      lines_.push_back(line);
      cv_.notify_all();
    });
  }
  ~LogLines() { CLog::Instance().SetLineSink(nullptr); }

  // Waits until `count` lines end with `text`.
  bool WaitFor(const std::string& text, size_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return Count(text) >= count; });
  }
  size_t CountOf(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    return Count(text);
  }

 private:
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : lines_) {
      if (line.size() >= text.size() &&
          line.compare(line.size() - text.size(), text.size(), text) == 0) {
        ++n;
      }
    }
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Waits, within a bound, until a condition that no event announces holds (a counter).
inline bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A remote host on 127.0.0.1: a port picked at once, listened on when the test says so.
class HostListener {
 public:
  HostListener() : port_(TestPeers::UnusedPort()) {}
  uint16_t Port() const { return port_; }
  bool Listen() {
    socket_ = Platform::ListenAll(Platform::IpSocketKind::Tcp, port_, 5).v4;
    return socket_ != nullptr;
  }
  // The next connection, within the bound; null when none came.
  Platform::SocketPtr Accept() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (socket_ && std::chrono::steady_clock::now() < deadline) {
      Platform::PollItem item{socket_->Fd(), true, false};
      Platform::Poll(std::span(&item, 1), 100);
      Platform::Accepted accepted = Platform::Accept(*socket_);
      if (accepted.socket) return accepted.socket;
    }
    return nullptr;
  }
  void Close() {
    if (socket_) socket_->Shutdown();
    socket_.reset();
  }

 private:
  uint16_t port_;
  Platform::SocketPtr socket_;
};

}  // namespace ConnectionTestKit
