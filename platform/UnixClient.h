// CUnixClient: the client end of a local (Unix domain) stream or seqpacket socket, every wait bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace Platform {

// The kinds of a local socket (the network ones are IpSocketKind, Socket.h).
enum class SocketKind { Stream, Seqpacket };

// Not thread-safe: one owner uses it from one thread at a time. The descriptor is non-blocking;
// each call waits at most the time it is given.
class CUnixClient {
 public:
  CUnixClient() = default;
  ~CUnixClient();
  CUnixClient(const CUnixClient&) = delete;
  CUnixClient& operator=(const CUnixClient&) = delete;

  // Connects to the socket at path; never waits: a server that is not accepting (not listening,
  // or busy with another client) fails at once. An open connection is closed first.
  Result Connect(const std::string& path, SocketKind kind);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // The user id of the process that made the other end (SO_PEERCRED); nullopt when not open.
  std::optional<uint32_t> PeerUid() const;
  // True when the other end has been closed or shut down (bytes it sent before may still wait to
  // be read); false while it is open or when this end is not. Never waits.
  bool PeerClosed() const;

  // Sends every byte (a seqpacket socket: one record). ETIMEDOUT when the peer did not take them in
  // time; EPIPE when the peer has gone. The connection stays open; the caller decides.
  Result Send(std::string_view data, std::chrono::milliseconds timeout);

  struct Received {
    Result result;     // ETIMEDOUT: nothing within the time; ECONNRESET: the peer closed its end
    std::string data;  // the bytes of one read (one record on a seqpacket socket), never empty on ok
  };
  // One read of at most maxBytes.
  Received Receive(size_t maxBytes, std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

}  // namespace Platform
