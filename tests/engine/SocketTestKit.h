// Helpers for socket tests: free ports, loopback clients, and a waitable event record.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/net/USocket.h"
#include "platform/Poll.h"
#include "platform/Socket.h"

namespace SocketTestKit {

constexpr auto kWait = std::chrono::seconds(10);

// Listens on a free port, trying random ports below the ephemeral range; returns the port or 0.
inline uint16_t ListenOnFreePort(CUSocket& socket, CUSocket::Kind kind) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);  // below the ephemeral range
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto port = static_cast<uint16_t>(pick(random));
    if (socket.Listen(kind, port)) {
      return port;
    }
  }
  return 0;
}

inline Platform::SocketPtr Connect(const std::string& host, uint16_t port) {
  auto address = Platform::ResolveAddress(host, port, 1, true);
  if (!address) {
    return nullptr;
  }
  return Platform::ConnectTcp(*address).socket;
}

inline bool HasIpv6Loopback() {
  auto address = Platform::ResolveAddress("::1", 9, 2, true);
  return address && Platform::BindUdp(*address).socket != nullptr;
}

// Reads from a raw socket until `want` bytes came, the peer closed, or the wait ran out.
inline std::string ReadUntil(const Platform::Socket& socket, size_t want, bool untilClosed = false) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (untilClosed || got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    Platform::PollItem item{socket.Fd(), true, false};
    Platform::Poll(std::span(&item, 1), static_cast<int>(left.count()));
    uint8_t buffer[4096];
    const Platform::RecvOutcome out = Platform::Receive(socket, buffer, sizeof(buffer));
    if (out.status == Platform::RecvStatus::Data) {
      got.append(reinterpret_cast<const char*>(buffer), out.bytes);
    } else if (out.status != Platform::RecvStatus::NothingNow) {
      break;
    }
  }
  return got;
}

inline bool SendText(const Platform::Socket& socket, const std::string& text) {
  const auto out = Platform::SendAll(socket, reinterpret_cast<const uint8_t*>(text.data()),
                                     text.size(), 10000);
  return out.sent == text.size();
}

// Events observed on the socket threads, waited for with a bounded time-out. Recursive, so that a
// change that drops the last reference to a recording socket may record its destruction.
class Record {
 public:
  void Change(const std::function<void()>& change) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    change();
    cv_.notify_all();
  }
  bool WaitFor(const std::function<bool()>& ready) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, ready);
  }
  template <class F>
  auto Read(F read) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return read();
  }

 private:
  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
};

}  // namespace SocketTestKit
