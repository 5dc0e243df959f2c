// CMirrorServer: accepts senders, reads each one's request whole under a deadline and a size cap,
// and hands it to the callback.
#include "service/MirrorServer.h"

#include <algorithm>
#include <exception>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/FormatText.h"
#include "Common/Log.h"
#include "Common/MessageFramer.h"
#include "Common/Texts.h"
#include "platform/ErrorText.h"
#include "platform/Poll.h"
#include "service/CaughtFailure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Room for a crowd of connections waiting to be taken, so that a real sender's connection is queued
// rather than dropped (the system caps it at its own maximum).
constexpr int kBacklog = 4096;
constexpr size_t kReadChunk = 4096;
// Connections taken from one listener per turn: senders are read between bursts, so a newcomer has
// sent its bytes long before enough others arrive to make it the oldest silent one.
constexpr size_t kAcceptsPerTurn = 64;

void Log(std::string_view text) { WriteLog(kLogEvents, text); }

// One connected sender and what it has sent so far.
struct SSender {
  SSender(Platform::SocketPtr s, std::string host, size_t cap, Clock::time_point first,
          Clock::time_point end)
      : socket(std::move(s)), peer(std::move(host)), framer(cap), firstBytes(first), deadline(end) {}
  Platform::SocketPtr socket;
  std::string peer;
  Common::CMessageFramer framer;  // finds the end of the request and enforces the cap
  std::string received;           // the bytes so far, for a sender that stops before the end
  Clock::time_point firstBytes;   // the end of the wait for the first byte
  Clock::time_point deadline;     // the end of the wait for the whole request

  bool Silent() const { return received.empty(); }
  Clock::time_point Due() const { return Silent() ? std::min(firstBytes, deadline) : deadline; }
};

// What reading a sender came to.
enum class EReadState { Waiting, Whole, Stopped };

// Reads everything waiting; Whole puts the request's text in `text`, Stopped puts there whatever
// came before the sender closed, failed or passed the cap.
EReadState ReadSender(SSender& sender, std::string& text) {
  char buffer[kReadChunk];
  for (;;) {
    const Platform::RecvOutcome got =
        Platform::Receive(*sender.socket, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
    if (got.status == Platform::RecvStatus::NothingNow) return EReadState::Waiting;
    if (got.status != Platform::RecvStatus::Data) {
      text = std::move(sender.received);
      return EReadState::Stopped;
    }
    const std::string_view bytes(buffer, got.bytes);
    const size_t room = sender.framer.MaxMessage() - std::min(sender.received.size(), sender.framer.MaxMessage());
    sender.received.append(bytes.substr(0, room));
    if (!sender.framer.Feed(bytes).ok()) {
      text = std::move(sender.received);
      return EReadState::Stopped;
    }
    if (auto whole = sender.framer.Next()) {
      text = std::move(*whole);
      return EReadState::Whole;
    }
  }
}

}  // namespace

CMirrorServer::CMirrorServer(SMirrorServerLimits limits) : limits_(limits) {}

CMirrorServer::~CMirrorServer() { Stop(); }

bool CMirrorServer::Start(uint16_t port, Callback callback) {
  if (thread_.joinable() || stop_.load() || !waker_.Valid()) return false;
  Platform::IgnoreSigpipe();
  listeners_ = Platform::ListenAll(Platform::IpSocketKind::Tcp, port, kBacklog);
  if (!listeners_.v4) {
    // IPv4 is where other machines' requests come from; IPv6 alone is served but not enough.
    Log(FormatText(Texts::kMirrorListenFailed, static_cast<int32_t>(port)));
    Log(FormatText("Mirror port %d: %s", static_cast<int32_t>(port),
                   std::string_view(Platform::ErrnoText(listeners_.error))));
  }
  if (!listeners_.v4 && !listeners_.v6) return true;
  callback_ = std::move(callback);
  listening_ = true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception& e) {
    Log(FormatText("Mirror listener thread: %s", std::string_view(CaughtFailureText(e))));
    listening_ = false;
    listeners_ = {};
    return false;
  }
  return true;
}

void CMirrorServer::Stop() {
  stop_ = true;
  waker_.Signal();
  if (thread_.joinable()) thread_.join();
  listening_ = false;
  listeners_ = {};
  callback_ = nullptr;
}

void CMirrorServer::Run() {
  std::list<SSender> senders;  // in the order of their accept
  std::unordered_map<std::string, size_t> perSource;
  std::vector<Platform::PollItem> items;
  const auto drop = [&](std::list<SSender>::iterator it) {
    // One that never sent anything goes with a reset: a crowd of them leaves no TIME_WAIT behind.
    if (it->Silent()) {
      it->socket->Reset();
    } else {
      it->socket->Shutdown();
    }
    if (auto count = perSource.find(it->peer); count != perSource.end() && --count->second == 0) {
      perSource.erase(count);
    }
    return senders.erase(it);
  };
  while (!stop_.load()) {
    const Clock::time_point now = Clock::now();
    int timeoutMs = -1;
    for (const SSender& sender : senders) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(sender.Due() - now).count();
      const int wait = static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
      timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
    }
    // With every place taken by a sender that is sending, new senders wait in the backlog.
    const bool room = senders.size() < limits_.maxSenders ||
                      std::any_of(senders.begin(), senders.end(), [](const SSender& s) { return s.Silent(); });
    items.assign({{waker_.Fd(), true},
                  {room && listeners_.v4 ? listeners_.v4->Fd() : -1, true},
                  {room && listeners_.v6 ? listeners_.v6->Fd() : -1, true}});
    for (const SSender& sender : senders) items.push_back({sender.socket->Fd(), true});
    if (Platform::Poll(items, timeoutMs) < 0) continue;
    if (stop_.load()) break;

    // Senders first, in the order of the poll items.
    size_t index = 3;
    for (auto it = senders.begin(); it != senders.end(); ++index) {
      std::string text;
      EReadState state = EReadState::Waiting;
      if (items[index].readable || items[index].failed) {
        state = ReadSender(*it, text);
      }
      if (state == EReadState::Waiting && Clock::now() >= it->Due()) {
        text = std::move(it->received);
        state = EReadState::Stopped;
      }
      if (state == EReadState::Waiting) {
        ++it;
        continue;
      }
      const std::string peer = it->peer;
      it = drop(it);
      if (text.empty()) continue;
      try {
        callback_(text, peer);
      } catch (const std::exception& e) {
        Log(FormatText("Mirror connection request from %s could not be handled: %s",
                       std::string_view(peer), std::string_view(CaughtFailureText(e))));
      } catch (...) {
        Log(FormatText("Mirror connection request from %s could not be handled: %s",
                       std::string_view(peer), kUnknownFailure));
      }
      if (stop_.load()) return;
    }

    for (size_t i = 1; i <= 2; ++i) {
      if (!items[i].readable) continue;
      const Platform::Socket& listener = i == 1 ? *listeners_.v4 : *listeners_.v6;
      for (size_t taken = 0; taken < kAcceptsPerTurn; ++taken) {
        // The oldest sender that has sent nothing gives its place up when every place is taken; one
        // whose first bytes are waiting to be read keeps it.
        auto silent = senders.end();
        if (senders.size() >= limits_.maxSenders) {
          silent = std::find_if(senders.begin(), senders.end(), [](const SSender& s) {
            return s.Silent() && Platform::Peek(*s.socket) != Platform::RecvStatus::Data;
          });
          if (silent == senders.end()) break;
        }
        Platform::Accepted accepted = Platform::Accept(listener);
        if (!accepted.socket) break;
        std::string peer = accepted.peer.HostText();
        if (const auto from = perSource.find(peer); from != perSource.end() && from->second >= limits_.maxPerSource) {
          accepted.socket->Reset();
          continue;
        }
        if (silent != senders.end()) drop(silent);
        ++perSource[peer];
        const Clock::time_point at = Clock::now();
        senders.emplace_back(std::move(accepted.socket), std::move(peer), limits_.maxRequest,
                             at + limits_.firstBytesTimeout, at + limits_.requestTimeout);
      }
    }
  }
}
