// Socket: a shared TCP or UDP descriptor and the calls the engine makes on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

#include "platform/Result.h"
#include "platform/SocketAddress.h"

namespace Platform {

// The kinds an IP socket can be; the numbers are the stored ones (1 TCP, 2 UDP). The local
// sockets' kinds are SocketKind (UnixClient.h).
enum class IpSocketKind : int { None = 0, Tcp = 1, Udp = 2 };

// One descriptor, shared by counted references: every thread that waits on it or sends on it holds
// one, and the descriptor is closed only when the last reference goes, so its number is never
// reused while anyone can still reach it. Shutdown() ends the connection at once and wakes every
// thread polling it; it is idempotent and safe from any thread.
class Socket : public boost::intrusive_ref_counter<Socket, boost::thread_safe_counter> {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Fd() const { return fd_; }
  void Shutdown();
  // Makes the close that follows (when the last reference goes) end the connection with a reset
  // instead of the orderly close, so that it leaves nothing behind (no TIME_WAIT) on either side:
  // for connections refused or dropped before they began. Threads polling the socket are not
  // woken: meant for a socket that only its owner holds. Shutdown() afterwards does nothing.
  void Reset();

 private:
  const int fd_;
  std::atomic<bool> shut_{false};
};
using SocketPtr = boost::intrusive_ptr<Socket>;

// SIGPIPE is ignored by the process (every send also passes MSG_NOSIGNAL). Idempotent.
void IgnoreSigpipe();

// Listening (TCP) or bound (UDP) sockets on every local address of a port, one per family the
// system offers. The IPv6 socket is IPv6-only (IPV6_V6ONLY); TCP sockets set SO_REUSEADDR and are
// non-blocking, so an accept after a wake-up never hangs. All or nothing: a family the system does
// not offer (no IPv6 here: EAFNOSUPPORT, EPROTONOSUPPORT, EADDRNOTAVAIL) is left null and is no
// failure, but any other failure of either family (EADDRINUSE when something holds the port on
// that family, EACCES, ...) leaves both null, so that no client of one family is served while
// those of the other are refused. error is the errno that stopped it, 0 when it succeeded.
struct ListenSockets {
  SocketPtr v4;
  SocketPtr v6;
  int error = 0;
};
ListenSockets ListenAll(IpSocketKind kind, uint16_t port, int backlog);

// One connection taken from a listening socket. error EAGAIN: none is waiting now.
struct Accepted {
  SocketPtr socket;
  SocketAddress peer;
  int error = 0;
};
Accepted Accept(const Socket& listener);

// The error pending on the socket (SO_ERROR), which this clears; 0 when none is.
int TakePendingError(const Socket& socket);

// A blocking TCP connect to one address; error is the errno when socket is null.
struct Connected {
  SocketPtr socket;
  int error = 0;
};
Connected ConnectTcp(const SocketAddress& to);

// A UDP socket bound to a local address (port 0: any port); error as for Connected.
Connected BindUdp(const SocketAddress& local);

// Sends without ever blocking in the kernel: sends what fits, then waits for room, all within one
// time-out of timeoutMs in total (0: send only what fits now). sent counts the bytes handed to the
// system; error is the errno of a failure (EPIPE, ECONNRESET, ...) and timedOut tells that the
// time ran out before the last byte went.
struct SendOutcome {
  size_t sent = 0;
  int error = 0;
  bool timedOut = false;
};
SendOutcome SendAll(const Socket& socket, const uint8_t* data, size_t length, int timeoutMs);

// One non-blocking read. Data: bytes > 0 (for a datagram socket, also 0: an empty datagram).
// NothingNow: no byte is waiting. Closed: the stream's peer closed its end in order. Failed: error.
enum class RecvStatus { Data, NothingNow, Closed, Failed };
struct RecvOutcome {
  RecvStatus status = RecvStatus::NothingNow;
  size_t bytes = 0;
  int error = 0;
};
RecvOutcome Receive(const Socket& socket, uint8_t* buffer, size_t size);
// Looks at the stream without taking anything: Data when bytes wait, NothingNow, Closed or Failed.
RecvStatus Peek(const Socket& socket);
// Copies up to size waiting bytes without taking them from the socket; never blocks. Same
// outcomes as Receive.
RecvOutcome Peek(const Socket& socket, uint8_t* buffer, size_t size);
// True when the stream's peer has closed its side (its FIN has come, even with bytes of it still
// waiting to be read), the connection failed or was shut down here; false while the peer may still
// send. Never blocks, takes nothing.
bool PeerClosed(const Socket& socket);
// A datagram read; from receives the sender.
RecvOutcome ReceiveFrom(const Socket& socket, uint8_t* buffer, size_t size, SocketAddress& from);

// Sends one datagram from a fresh socket of the destination's family, closed afterwards; an IPv4
// destination ending in .255 gets SO_BROADCAST. Returns the bytes sent, or -errno.
int64_t SendDatagram(const SocketAddress& to, const uint8_t* data, size_t length);

// Sends one datagram on a bound socket (its port is the sender's); an IPv4 destination ending in
// .255 switches SO_BROADCAST on for the socket first. Bytes sent, or -errno.
int64_t SendDatagramOn(const Socket& socket, const SocketAddress& to, const uint8_t* data,
                       size_t length);

// Bytes waiting to be read (for a datagram socket: the size of the next datagram); -errno on failure.
int64_t BytesAvailable(const Socket& socket);

// Bytes handed to a stream socket that its peer has not acknowledged yet (those the kernel still
// holds, sent or not); -errno on failure.
int64_t BytesUnacknowledged(const Socket& socket);

// Keep-alive: on or off; the idle time and the probe interval in whole seconds, each rounded up and
// at least 1, and 10 probes before the connection is dropped.
Result SetKeepAlive(const Socket& socket, bool on, uint32_t timeMs, uint32_t intervalMs);
struct KeepAliveState {
  bool on = false;
  int idleSeconds = 0;
  int intervalSeconds = 0;
  int probes = 0;
};
std::optional<KeepAliveState> ReadKeepAlive(const Socket& socket);

// TCP_NODELAY on a stream socket: on sends small blocks at once instead of gathering them.
Result SetNoDelay(const Socket& socket, bool on);

// The local address the socket is bound to (its port: LocalAddress(s).Port()).
SocketAddress LocalAddress(const Socket& socket);

}  // namespace Platform
