// CUnixClient: the client end of a local socket, every wait bounded.
#include "platform/UnixClient.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {
namespace {

// Waits for an event on fd; 1 ready, 0 timed out, -1 error (errno set).
int WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  // The deadline is fixed once and the time left is recomputed on each pass, so a poll restarted
  // after EINTR does not lengthen the total wait. A past deadline becomes 0, a poll that returns
  // at once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

CUnixClient::~CUnixClient() { Close(); }

// Sets fd_ to -1, so a second Close (the destructor's after an explicit one) does nothing.
void CUnixClient::Close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

std::optional<uint32_t> CUnixClient::PeerUid() const {
  if (fd_ < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// Polls with timeout 0. POLLHUP and POLLERR come back even though only POLLRDHUP is asked for. A
// poll error other than EINTR gives false.
bool CUnixClient::PeerClosed() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLRDHUP, 0};
  while (::poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Result CUnixClient::Connect(const std::string& path, SocketKind kind) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating null must fit in sun_path, and the memcpy copies that null too.
  if (path.size() >= sizeof addr.sun_path) return Result::FromErrno(ENAMETOOLONG, path);
  ::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int type = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_SEQPACKET;
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Result::FromErrno(errno, "socket");
  // A local connect never completes later: it succeeds, or fails at once (EAGAIN: queue full).
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return Result::FromErrno(err, "connect " + path);
  }
  // fd_ takes the descriptor only once connect succeeds; after the Close above, a failure leaves
  // the client not open.
  fd_ = fd;
  return Result::Ok();
}

Result CUnixClient::Send(std::string_view data, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return Result::FromErrno(ENOTCONN, "send");
  // A single deadline covers the whole send. For example, with a 100 ms timeout and 60 ms already
  // spent waiting, the next wait gets only 40 ms, and an exhausted budget fails with ETIMEDOUT
  // without polling.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a vanished peer give EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::FromErrno(errno, "send");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = left.count() > 0 ? WaitFor(fd_, POLLOUT, left) : 0;
    if (ready < 0) return Result::FromErrno(errno, "poll");
    if (ready == 0) return Result::FromErrno(ETIMEDOUT, "send");
  }
  return Result::Ok();
}

CUnixClient::Received CUnixClient::Receive(size_t maxBytes, std::chrono::milliseconds timeout) {
  Received out;
  if (fd_ < 0) {
    out.result = Result::FromErrno(ENOTCONN, "receive");
    return out;
  }
  // The buffer is at least one byte, because a zero-length recv returns 0 and would be taken below
  // as the peer's end.
  out.data.resize(std::max<size_t>(maxBytes, 1));
  while (true) {
    const ssize_t n = ::recv(fd_, out.data.data(), out.data.size(), MSG_DONTWAIT);
    if (n > 0) {
      out.data.resize(static_cast<size_t>(n));
      return out;
    }
    if (n == 0) {
      out.data.clear();
      out.result = Result::FromErrno(ECONNRESET, "receive");
      return out;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // Only the first wait gets the full timeout. If the retry after it still finds nothing,
    // WaitFor with 0 polls once and the read ends as ETIMEDOUT.
    const int ready = WaitFor(fd_, POLLIN, timeout);
    // The poll error and the timeout share the exit below, which reports errno: ETIMEDOUT here, or
    // the errno poll set.
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) break;
    timeout = std::chrono::milliseconds(0);  // readable now: one more try, no second wait
  }
  out.data.clear();
  out.result = Result::FromErrno(errno, "receive");
  return out;
}

}  // namespace Platform
