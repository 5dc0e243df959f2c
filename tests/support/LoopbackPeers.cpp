// LoopbackPeers: the fake proxy and echo server over the platform socket calls.
#include "LoopbackPeers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "HeldPort.h"
#include "platform/Poll.h"
#include "platform/SocketAddress.h"

namespace TestPeers {

namespace {

using Clock = std::chrono::steady_clock;

Platform::SocketPtr ListenLoopback(uint16_t& port) {
  // Port 0 gives each family its own port, so only the IPv4 socket is used.
  Platform::ListenSockets sockets = Platform::ListenAll(Platform::IpSocketKind::Tcp, 0, 16);
  if (!sockets.v4) {
    return nullptr;
  }
  // On failure `port` is left as it was.
  port = Platform::LocalAddress(*sockets.v4).Port();
  return sockets.v4;
}

// Waits until socket is readable or stopFd fires; false on the stop or after timeoutMs.
bool WaitReadable(int fd, int stopFd, int timeoutMs) {
  std::array<Platform::PollItem, 2> items{Platform::PollItem{fd, true, false},
                                          Platform::PollItem{stopFd, true, false}};
  // True only when the socket is readable and the stop item is not, so a stop wins even when data
  // is also waiting; a timeout or a Poll error (result 0 or less) is false.
  return Platform::Poll(items, timeoutMs) > 0 && !items[1].readable && items[0].readable;
}

}  // namespace

uint16_t UnusedPort() {
  static std::mutex mutex;
  // HoldEverywhere runs outside the lock; the lock guards only the append to `held`. The result is
  // 0 when nothing could be bound.
  static std::vector<Platform::SocketPtr> held;  // never released: see the header
  HeldEverywhere port = HoldEverywhere();
  const std::lock_guard<std::mutex> guard(mutex);
  held.insert(held.end(), port.sockets.begin(), port.sockets.end());
  return port.port;
}

bool SendText(const Platform::Socket& socket, const std::string& text) {
  const Platform::SendOutcome out =
      Platform::SendAll(socket, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 10000);
  // True only when SendAll reports no error and every byte was sent within its 10 s limit.
  return out.error == 0 && out.sent == text.size();
}

std::string ReadFor(const Platform::Socket& socket, size_t length, int timeoutMs) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < length) {
    // Rounding up keeps a remaining fraction of a millisecond from becoming a timeout of 0 and
    // ending the read early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !WaitReadable(socket.Fd(), -1, static_cast<int>(left.count()))) {
      break;
    }
    std::array<uint8_t, 4096> buffer{};
    const Platform::RecvOutcome in =
        Platform::Receive(socket, buffer.data(), std::min(buffer.size(), length - got.size()));
    if (in.status == Platform::RecvStatus::Data) {
      got.append(reinterpret_cast<const char*>(buffer.data()), in.bytes);
    } else if (in.status != Platform::RecvStatus::NothingNow) {
      break;
    }
  }
  return got;
}

FakeProxy::FakeProxy(std::vector<ProxyStep> script, std::string afterScript)
    : script_(std::move(script)), after_(std::move(afterScript)) {
  listener_ = ListenLoopback(port_);
  // The thread starts after the listener is set; with no listener, Run finishes at once.
  thread_ = std::thread([this] { Run(); });
}

FakeProxy::~FakeProxy() {
  // The stop signal ends every wait in Run, including the one that holds the connection, so the
  // join returns.
  stop_.Signal();
  thread_.join();
}

// Accepts one client only. For each step it reads until a blank line or `step.read` bytes, then
// sends the step's reply; done_ is set on every exit from the script.
void FakeProxy::Run() {
  auto finish = [this] {
    std::lock_guard<std::mutex> guard(m_);
    done_ = true;
    cv_.notify_all();
  };
  if (!listener_ || !WaitReadable(listener_->Fd(), stop_.Fd(), -1)) {
    return finish();
  }
  Platform::Accepted client = Platform::Accept(*listener_);
  if (!client.socket) {
    return finish();
  }
  {
    std::lock_guard<std::mutex> guard(m_);
    ++accepted_;
  }
  const Platform::Socket& s = *client.socket;
  for (size_t i = 0; i < script_.size(); ++i) {
    const ProxyStep& step = script_[i];
    std::string got;
    // The check runs after each byte, so a step ending at "\r\n\r\n" leaves anything after it for
    // the next step.
    while (step.toBlankLine ? !got.ends_with("\r\n\r\n") : got.size() < step.read) {
      if (!WaitReadable(s.Fd(), stop_.Fd(), -1)) {
        return finish();
      }
      uint8_t byte = 0;  // byte by byte, so nothing beyond the step is taken
      const Platform::RecvOutcome in = Platform::Receive(s, &byte, 1);
      if (in.status == Platform::RecvStatus::Data) {
        got.push_back(static_cast<char>(byte));
        // received_ grows and waiters are notified byte by byte, so WaitReceived can see each
        // count as it is reached.
        std::lock_guard<std::mutex> guard(m_);
        received_.push_back(static_cast<char>(byte));
        cv_.notify_all();
      } else if (in.status != Platform::RecvStatus::NothingNow) {
        return finish();
      }
    }
    // after_ goes out only with the last step's reply; with an empty script it is never sent.
    const std::string reply = step.reply + (i + 1 == script_.size() ? after_ : std::string());
    if (!reply.empty()) {
      SendText(s, reply);
    }
  }
  // done_ is set before the connection is held, so Received returns once the script ends while the
  // client stays connected.
  finish();
  // Hold the connection, silent, until told to stop (or the client goes).
  while (WaitReadable(s.Fd(), stop_.Fd(), -1)) {
    std::array<uint8_t, 256> drain{};
    const Platform::RecvOutcome in = Platform::Receive(s, drain.data(), drain.size());
    if (in.status == Platform::RecvStatus::Closed || in.status == Platform::RecvStatus::Failed) {
      break;
    }
  }
}

std::string FakeProxy::Received() {
  std::unique_lock<std::mutex> lock(m_);
  // After 10 s it returns whatever has arrived, even when the script has not finished.
  cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; });
  return received_;
}

bool FakeProxy::WaitReceived(size_t n) {
  std::unique_lock<std::mutex> lock(m_);
  // False if fewer than n bytes have arrived after 10 s.
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= n; });
}

int FakeProxy::Accepted() {
  std::lock_guard<std::mutex> guard(m_);
  return accepted_;
}

EchoServer::EchoServer() {
  listener_ = ListenLoopback(port_);
  thread_ = std::thread([this] { Run(); });
}

EchoServer::~EchoServer() {
  stop_.Signal();
  thread_.join();
}

void EchoServer::Run() {
  if (!listener_) {
    return;
  }
  std::vector<Platform::SocketPtr> clients;
  for (;;) {
    // The poll list is rebuilt on each pass: stop at index 0, listener at 1, then the clients in
    // order, so items[i] belongs to clients[i - 2].
    std::vector<Platform::PollItem> items;
    items.push_back(Platform::PollItem{stop_.Fd(), true, false});
    items.push_back(Platform::PollItem{listener_->Fd(), true, false});
    for (const Platform::SocketPtr& c : clients) {
      items.push_back(Platform::PollItem{c->Fd(), true, false});
    }
    // A Poll error or a stop ends the thread.
    if (Platform::Poll(items, -1) < 0 || items[0].readable) {
      return;
    }
    if (items[1].readable) {
      Platform::Accepted a = Platform::Accept(*listener_);
      if (a.socket) {
        // A new client is polled only from the next pass; appending it keeps the indexes of the
        // older clients valid.
        clients.push_back(a.socket);
      }
    }
    std::vector<Platform::SocketPtr> gone;
    for (size_t i = 2; i < items.size(); ++i) {
      if (!items[i].readable) {
        continue;
      }
      std::array<uint8_t, 4096> buffer{};
      const Platform::Socket& c = *clients[i - 2];
      const Platform::RecvOutcome in = Platform::Receive(c, buffer.data(), buffer.size());
      if (in.status == Platform::RecvStatus::Data) {
        // The result of the echo is not checked; it can block for up to 10 s.
        Platform::SendAll(c, buffer.data(), in.bytes, 10000);
      } else if (in.status != Platform::RecvStatus::NothingNow) {
        gone.push_back(clients[i - 2]);
      }
    }
    // Clients are removed only after the loop, so the indexes stay aligned while it runs.
    std::erase_if(clients, [&](const Platform::SocketPtr& c) {
      return std::find(gone.begin(), gone.end(), c) != gone.end();
    });
  }
}

}  // namespace TestPeers
