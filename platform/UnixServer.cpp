// CUnixServer: a one-client-at-a-time server on a local socket.
#include "platform/UnixServer.h"

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ServiceAccess.h"
#include "platform/TextFile.h"

namespace Platform {
namespace {

bool UserInGroup(uid_t uid, gid_t primary, gid_t wanted) {
  if (primary == wanted) return true;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  if (pw.pw_gid == wanted) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<size_t>(count));
  for (const gid_t g : groups) {
    if (g == wanted) return true;
  }
  return false;
}

std::optional<sockaddr_un> Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  ::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

int SocketType(SocketKind kind) { return kind == SocketKind::Stream ? SOCK_STREAM : SOCK_SEQPACKET; }

// True when a server answers at path (connect succeeds).
bool SomeoneListens(const std::string& path, SocketKind kind) {
  CUnixClient probe;
  return probe.Connect(path, kind).ok();
}

Result MakeParent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return Result::Ok();
  return MakeFolders(path.substr(0, slash), 0755);
}

}  // namespace

bool PeerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == 0 || cred.uid == ::geteuid()) return true;
  const auto group = ServiceGroup();
  return group && UserInGroup(cred.uid, cred.gid, *group);
}

CUnixServer::CUnixServer(SocketKind kind) : kind_(kind) {}

CUnixServer::~CUnixServer() { Stop(); }

Result CUnixServer::Listen() {
  const auto addr = Address(path_ + ".new");
  if (!addr) return Result::FromErrno(ENAMETOOLONG, path_);
  const std::string temp = addr->sun_path;
  const int fd = ::socket(AF_UNIX, SocketType(kind_) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Result::FromErrno(errno, "socket");
  ::unlink(temp.c_str());
  Result r;
  struct stat st{};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    r = Result::FromErrno(errno, "bind " + temp);
  } else if (::chmod(temp.c_str(), 0660) != 0) {
    r = Result::FromErrno(errno, "chmod " + temp);
  } else if (const auto group = ServiceGroup(); group && ::chown(temp.c_str(), -1, *group) != 0) {
    r = Result::FromErrno(errno, "chown " + temp);
  } else if (::listen(fd, kBacklog) != 0) {
    r = Result::FromErrno(errno, "listen " + temp);
  } else if (::rename(temp.c_str(), path_.c_str()) != 0) {
    r = Result::FromErrno(errno, "rename to " + path_);
  } else if (::stat(path_.c_str(), &st) != 0) {
    r = Result::FromErrno(errno, "stat " + path_);
  }
  if (!r.ok()) {
    ::unlink(temp.c_str());
    ::close(fd);
    return r;
  }
  ino_ = st.st_ino;
  dev_ = st.st_dev;
  listener_ = fd;
  return r;
}

void CUnixServer::CloseListener() {
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
  }
}

Result CUnixServer::Start(const std::string& path) {
  if (thread_.joinable()) return Result::FromErrno(EALREADY, "server " + path);
  if (SomeoneListens(path, kind_)) return Result::FromErrno(EADDRINUSE, path);
  path_ = path;
  Result r = MakeParent(path);
  if (!r.ok()) return r;
  if (!wake_.Valid()) return wake_.Creation();
  wake_.Reset();  // a Stop before this Start signalled it
  r = Listen();
  if (r.ok()) {
    running_ = true;
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error& e) {
      running_ = false;
      r = Result::FromErrno(e.code().value(), "thread");
    }
  }
  if (!r.ok()) {
    CloseListener();
    ::unlink(path_.c_str());
  }
  return r;
}

void CUnixServer::Stop() {
  if (!thread_.joinable()) return;
  running_ = false;
  wake_.Signal();
  // From a hook on the server thread: the loop ends when the hook returns; the owner's later Stop
  // (at the latest its destructor's) joins the thread and cleans up.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  thread_.join();
  if (client_ >= 0) DropClient();
  CloseListener();
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0 && st.st_ino == ino_ && st.st_dev == dev_) ::unlink(path_.c_str());
}

void CUnixServer::DropClient() {
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    if (client_ < 0) return;
    ::shutdown(client_, SHUT_RDWR);
    ::close(client_);
    client_ = -1;
  }
  connected_ = false;
  OnDisconnect();
}

void CUnixServer::TakeOrRefuse() {
  if (client_ >= 0) {
    // The served client's data or end first: a client that left and connected again at once is
    // then taken, not refused.
    pollfd served{client_, POLLIN, 0};
    if (::poll(&served, 1, 0) != 0) return;
  }
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;  // the peer gave up already, or a transient failure
  if (!PeerAllowed(fd)) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return;
  }
  if (client_ >= 0) {
    // Busy: a fresh connection's buffer takes the few refusal bytes without waiting.
    if (!refusal_.empty()) (void)!::send(fd, refusal_.data(), refusal_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    client_ = fd;
  }
  expiry_ = Clock::time_point::max();
  connected_ = true;
  try {
    OnConnect();
  } catch (...) {
    DropClient();
  }
}

namespace {

// Milliseconds from now to the deadline for poll(): -1 for none, rounded up so that a wake-up
// never comes before it.
int PollTimeout(CUnixServer::Clock::time_point deadline) {
  if (deadline == CUnixServer::Clock::time_point::max()) return -1;
  const auto left = deadline - CUnixServer::Clock::now();
  if (left <= CUnixServer::Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
}

}  // namespace

void CUnixServer::Loop() {
  std::string chunk(kChunk, '\0');
  while (running_) {
    const int client = client_;  // only this thread changes it
    if (client >= 0 && Clock::now() >= expiry_) {
      DropClient();
      try {
        OnExpired();
      } catch (...) {
      }
      continue;
    }
    // The listener before the client: a connection seen queued was made after any end of the
    // served client that came before it, so that end is seen in the same call.
    pollfd fds[3] = {{wake_.Fd(), POLLIN, 0}, {listener_, POLLIN, 0}, {client, POLLIN, 0}};
    if (::poll(fds, 3, client >= 0 ? PollTimeout(expiry_) : -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!running_ || (fds[0].revents & POLLIN)) break;
    if (client >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::recv(client, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      bool keep = n > 0;
      if (keep) {
        try {
          keep = OnData(std::string_view(chunk.data(), static_cast<size_t>(n)));
        } catch (...) {
          keep = false;
        }
      }
      if (!keep) DropClient();
      continue;
    }
    if (fds[1].revents != 0) TakeOrRefuse();
  }
}

Result CUnixServer::Send(std::string_view data, SendMode mode) {
  std::lock_guard<std::mutex> lock(clientMutex_);
  if (client_ < 0) return Result::FromErrno(ENOTCONN, "send");
  const auto deadline = std::chrono::steady_clock::now() + sendTimeout_.load();
  while (!data.empty()) {
    const ssize_t n = ::send(client_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EMSGSIZE) return Result::FromErrno(err, "send");  // this record only
    if ((err == EAGAIN || err == EWOULDBLOCK) && mode == SendMode::Wait && running_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() > 0) {
        pollfd fds[2] = {{client_, POLLOUT, 0}, {wake_.Fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && (fds[0].revents & POLLOUT) && !(fds[1].revents & POLLIN)) continue;
      }
    }
    // The client cannot take it: shut it down; the server thread sees that and closes it.
    ::shutdown(client_, SHUT_RDWR);
    return Result::FromErrno(err == EAGAIN || err == EWOULDBLOCK ? ETIMEDOUT : err, "send");
  }
  return Result::Ok();
}

}  // namespace Platform
