// Socket: listening, accepting, connecting, bounded sends, reads that tell "nothing now" from
// "closed", datagrams and keep-alive over the BSD socket calls.
#include "platform/Socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "platform/Poll.h"

namespace Platform {

Socket::~Socket() {
  // Shutdown runs before close so the peer sees the end of the connection; after Reset, shut_ is
  // already set and the close sends the reset instead.
  Shutdown();
  close(fd_);
}

void Socket::Shutdown() {
  // exchange lets only the first caller shut the socket down, even when Shutdown and the
  // destructor run on two threads.
  if (!shut_.exchange(true)) {
    shutdown(fd_, SHUT_RDWR);
  }
}

void Socket::Reset() {
  // After a Shutdown the FIN has already gone, so no linger is set and the close stays orderly.
  if (!shut_.load()) {
    // Linger on with a zero time makes the later close abort the connection with RST and drop
    // unsent data.
    const linger abort{1, 0};
    (void)setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);  // without it: orderly close
  }
  // No shutdown: it would send FIN first; the close that follows sends the reset.
  shut_.store(true);
}

void IgnoreSigpipe() {
  static std::once_flag once;
  // call_once sets SIGPIPE to ignored once per process, whichever thread calls first; writes to a
  // closed connection then fail with EPIPE instead of ending the process.
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

namespace {

int Fail(int fd) {
  // errno is saved before close, which may change it; callers negate or store the saved value.
  const int err = errno;
  close(fd);
  return err;
}

// One listening or bound socket on an address; returns the descriptor or -errno.
int ListenOne(const addrinfo& ai, IpSocketKind kind, int backlog) {
  // Only TCP listeners are nonblocking, so Accept reports EAGAIN instead of waiting; a UDP socket
  // stays blocking.
  const int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC |
                        (kind == IpSocketKind::Tcp ? SOCK_NONBLOCK : 0), ai.ai_protocol);
  if (fd < 0) {
    return -errno;
  }
  const int one = 1;
  // IPV6_V6ONLY keeps the IPv6 socket off IPv4 addresses, so it and the IPv4 socket can bind the
  // same port side by side.
  if (ai.ai_family == AF_INET6 &&
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0) {
    return -Fail(fd);
  }
  // SO_REUSEADDR lets a restarted listener bind a port whose old connections are still in
  // TIME_WAIT.
  if (kind == IpSocketKind::Tcp && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
    return -Fail(fd);
  }
  if (bind(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    return -Fail(fd);
  }
  if (kind == IpSocketKind::Tcp && listen(fd, backlog) != 0) {
    return -Fail(fd);
  }
  return fd;
}

// The family's sockets cannot be made or bound on this system at all (IPv6 switched off or not
// built in), as opposed to a port or permission that is refused.
bool FamilyUnavailable(int error) {
  return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == EADDRNOTAVAIL;
}

}  // namespace

ListenSockets ListenAll(IpSocketKind kind, uint16_t port, int backlog) {
  ListenSockets result;
  int unavailable = 0;  // the errno of a family the system does not offer
  addrinfo hints{};
  // A null host with AI_PASSIVE gives each family's wildcard address; AI_NUMERICSERV keeps the
  // port from being looked up as a service name.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == IpSocketKind::Udp ? SOCK_DGRAM : SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai = getaddrinfo(nullptr, service.c_str(), &hints, &list);
  if (gai != 0) {
    // Only EAI_SYSTEM carries an errno; every other resolver error is reported as EINVAL.
    result.error = gai == EAI_SYSTEM ? errno : EINVAL;
    return result;
  }
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) {
      continue;
    }
    SocketPtr& slot = ai->ai_family == AF_INET ? result.v4 : result.v6;
    // Only the first address of each family is used; later ones of the same family are skipped.
    if (slot) {
      continue;
    }
    const int fd = ListenOne(*ai, kind, backlog);
    if (fd >= 0) {
      slot = new Socket(fd);
    } else if (!FamilyUnavailable(-fd)) {
      result = ListenSockets{};  // closes the other family's socket
      result.error = -fd;
      break;
    } else if (unavailable == 0) {
      unavailable = -fd;
    }
  }
  freeaddrinfo(list);
  // With no socket made, the errno of the first unavailable family is reported, or EADDRNOTAVAIL
  // when getaddrinfo returned neither family.
  if (result.error == 0 && !result.v4 && !result.v6) {
    result.error = unavailable != 0 ? unavailable : EADDRNOTAVAIL;
  }
  return result;
}

Accepted Accept(const Socket& listener) {
  Accepted result;
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  const int fd = accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    // EWOULDBLOCK is folded into EAGAIN so callers test one value for an empty accept queue.
    result.error = errno == EWOULDBLOCK ? EAGAIN : errno;
    return result;
  }
  result.socket = new Socket(fd);
  // The peer address is cut to the size of peer.bytes.
  result.peer.length = std::min<uint32_t>(length, sizeof(result.peer.bytes));
  std::copy_n(reinterpret_cast<const uint8_t*>(&peer), result.peer.length,
              result.peer.bytes.data());
  return result;
}

int TakePendingError(const Socket& socket) {
  int error = 0;
  socklen_t length = sizeof(error);
  // Reading SO_ERROR also clears it; the result is the pending error or 0, or getsockopt's own
  // errno when the read fails.
  if (getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return errno;
  }
  return error;
}

Connected ConnectTcp(const SocketAddress& to) {
  Connected result;
  // The socket is blocking, so connect returns only once the handshake has finished or failed.
  const int fd = socket(to.Family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(to.bytes.data()), to.length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    result.error = Fail(fd);
    return result;
  }
  result.socket = new Socket(fd);
  return result;
}

Connected BindUdp(const SocketAddress& local) {
  Connected result;
  const int fd = socket(local.Family(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(local.bytes.data()), local.length) != 0) {
    result.error = Fail(fd);
    return result;
  }
  result.socket = new Socket(fd);
  return result;
}

SendOutcome SendAll(const Socket& socket, const uint8_t* data, size_t length, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout counts as 0: the data is sent while the buffer takes it, and the first full
  // buffer then ends the call with timedOut.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  SendOutcome out;
  while (out.sent < length) {
    // MSG_DONTWAIT keeps each send from blocking even on a blocking socket; MSG_NOSIGNAL turns a
    // closed peer into EPIPE rather than SIGPIPE.
    const ssize_t n = send(socket.Fd(), data + out.sent, length - out.sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out.sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      out.error = errno;
      return out;
    }
    // ceil rounds the time left up, so 0.3 ms left polls for 1 ms rather than 0, and timedOut is
    // set only once the deadline has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      out.timedOut = true;
      return out;
    }
    PollItem item{socket.Fd(), false, true};
    // On a poll time-out the loop sends again, gets EAGAIN and then finds the deadline passed;
    // Poll reports failure as a negative errno.
    const int ready = Poll(std::span(&item, 1), static_cast<int>(left.count()));
    if (ready < 0) {
      out.error = -ready;
      return out;
    }
  }
  return out;
}

namespace {

RecvOutcome FromRead(ssize_t n, bool stream) {
  RecvOutcome out;
  // A zero-byte read means the peer closed on a stream but is an empty datagram otherwise, so the
  // stream flag decides.
  if (n > 0 || (n == 0 && !stream)) {
    out.status = RecvStatus::Data;
    out.bytes = static_cast<size_t>(n);
  } else if (n == 0) {
    out.status = RecvStatus::Closed;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    out.status = RecvStatus::NothingNow;
  } else {
    out.status = RecvStatus::Failed;
    out.error = errno;
  }
  return out;
}

}  // namespace

RecvOutcome Receive(const Socket& socket, uint8_t* buffer, size_t size) {
  if (size == 0) {
    // A zero size returns the default outcome without calling recv, since a zero-length read would
    // return 0 and look like Closed.
    return RecvOutcome{};
  }
  return FromRead(recv(socket.Fd(), buffer, size, MSG_DONTWAIT), true);
}

RecvStatus Peek(const Socket& socket) {
  uint8_t byte;
  // Peeking one byte tells Data, Closed or NothingNow without taking anything from the queue.
  return FromRead(recv(socket.Fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK), true).status;
}

RecvOutcome Peek(const Socket& socket, uint8_t* buffer, size_t size) {
  if (size == 0) {
    return RecvOutcome{};
  }
  return FromRead(recv(socket.Fd(), buffer, size, MSG_DONTWAIT | MSG_PEEK), true);
}

bool PeerClosed(const Socket& socket) {
  // POLLRDHUP reports a peer that shut its sending side even while unread data remains; the zero
  // timeout makes this a check that never waits.
  pollfd item{socket.Fd(), POLLRDHUP, 0};
  const int ready = poll(&item, 1, 0);
  if (ready < 0) {
    // A poll interrupted by a signal counts as not closed; any other poll failure counts as
    // closed.
    return errno != EINTR;
  }
  return (item.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

RecvOutcome ReceiveFrom(const Socket& socket, uint8_t* buffer, size_t size, SocketAddress& from) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  // A datagram longer than size is cut to size and its rest is lost; from is written only when
  // data arrived.
  const ssize_t n = recvfrom(socket.Fd(), buffer, size, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&peer), &length);
  RecvOutcome out = FromRead(n, false);
  if (out.status == RecvStatus::Data) {
    from.length = std::min<uint32_t>(length, sizeof(from.bytes));
    std::copy_n(reinterpret_cast<const uint8_t*>(&peer), from.length, from.bytes.data());
  }
  return out;
}

int64_t SendDatagram(const SocketAddress& to, const uint8_t* data, size_t length) {
  // A new socket is made for each datagram and closed after the one sendto, with errno saved
  // before the close.
  const int fd = socket(to.Family(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    return -errno;
  }
  const int one = 1;
  // Without SO_BROADCAST, sendto to the IPv4 broadcast address fails with EACCES.
  if (to.IsIpv4Broadcast() && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
    return -Fail(fd);
  }
  const ssize_t n = sendto(fd, data, length, MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(to.bytes.data()), to.length);
  const int err = errno;
  close(fd);
  // The bytes sent, or the negated errno.
  return n < 0 ? -err : n;
}

int64_t SendDatagramOn(const Socket& socket, const SocketAddress& to, const uint8_t* data,
                       size_t length) {
  const int one = 1;
  // The option is set on the shared socket and stays on for its later sends.
  if (to.IsIpv4Broadcast() &&
      setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
    return -errno;
  }
  // MSG_DONTWAIT makes a full send buffer return -EAGAIN instead of waiting.
  const ssize_t n = sendto(socket.Fd(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr*>(to.bytes.data()), to.length);
  return n < 0 ? -errno : n;
}

int64_t BytesAvailable(const Socket& socket) {
  int count = 0;
  // The count of bytes queued for reading, or the negated errno when the ioctl fails.
  if (ioctl(socket.Fd(), FIONREAD, &count) != 0) {
    return -errno;
  }
  return count;
}

int64_t BytesUnacknowledged(const Socket& socket) {
  int count = 0;
  // SIOCOUTQ counts the bytes still held in the send queue, both unsent ones and sent ones not yet
  // acknowledged.
  if (ioctl(socket.Fd(), SIOCOUTQ, &count) != 0) {
    return -errno;
  }
  return count;
}

namespace {

int WholeSeconds(uint32_t ms) {
  // Rounds up to whole seconds, at least 1: 0 ms gives 1, 1000 ms gives 1, 1500 ms gives 2.
  return static_cast<int>(std::max<uint32_t>(1, ms / 1000 + (ms % 1000 != 0 ? 1 : 0)));
}

}  // namespace

Result SetKeepAlive(const Socket& socket, bool on, uint32_t timeMs, uint32_t intervalMs) {
  const int fd = socket.Fd();
  const int enable = on ? 1 : 0;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof(enable)) != 0) {
    return Result::FromErrno(errno, "SO_KEEPALIVE");
  }
  // Turning keep-alive off leaves the idle time, interval and probe count as they were.
  if (!on) {
    return Result::Ok();
  }
  const int idle = WholeSeconds(timeMs);
  const int interval = WholeSeconds(intervalMs);
  // Ten unanswered probes end the connection: with 2000 ms time and 1000 ms interval, a silent
  // peer is dropped about 2 + 10 × 1 = 12 s after the last traffic.
  const int probes = 10;
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0) {
    return Result::FromErrno(errno, "TCP_KEEPIDLE");
  }
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0) {
    return Result::FromErrno(errno, "TCP_KEEPINTVL");
  }
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes)) != 0) {
    return Result::FromErrno(errno, "TCP_KEEPCNT");
  }
  return Result::Ok();
}

Result SetNoDelay(const Socket& socket, bool on) {
  const int enable = on ? 1 : 0;
  if (setsockopt(socket.Fd(), IPPROTO_TCP, TCP_NODELAY, &enable, sizeof(enable)) != 0) {
    return Result::FromErrno(errno, "TCP_NODELAY");
  }
  return Result::Ok();
}

std::optional<KeepAliveState> ReadKeepAlive(const Socket& socket) {
  KeepAliveState state;
  int on = 0;
  // One length serves all four reads because each option is an int; the first failed read gives
  // nullopt.
  socklen_t length = sizeof(int);
  if (getsockopt(socket.Fd(), SOL_SOCKET, SO_KEEPALIVE, &on, &length) != 0 ||
      getsockopt(socket.Fd(), IPPROTO_TCP, TCP_KEEPIDLE, &state.idleSeconds, &length) != 0 ||
      getsockopt(socket.Fd(), IPPROTO_TCP, TCP_KEEPINTVL, &state.intervalSeconds, &length) != 0 ||
      getsockopt(socket.Fd(), IPPROTO_TCP, TCP_KEEPCNT, &state.probes, &length) != 0) {
    return std::nullopt;
  }
  state.on = on != 0;
  return state;
}

SocketAddress LocalAddress(const Socket& socket) {
  SocketAddress address;
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  // On failure the default address is returned; on success the address is cut to the size of
  // address.bytes.
  if (getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    address.length = std::min<uint32_t>(length, sizeof(address.bytes));
    std::copy_n(reinterpret_cast<const uint8_t*>(&local), address.length, address.bytes.data());
  }
  return address;
}

}  // namespace Platform
