// Loopback plumbing for the Telnet interop tests: a TCP listener and connector on 127.0.0.1, a
// child process, and a reader loop that drives a Telnet session until a condition or a deadline.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/telnet/TelnetSession.h"
#include "TelnetTestPeers.h"

extern char** environ;

namespace loopback {

using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 with a free port; fd -1 on failure.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    port = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

// A free TCP port on 127.0.0.1 for a peer to listen on.
inline uint16_t FreePort() { return Listener().port; }

// Waits for input until the deadline; true when fd is readable.
inline bool WaitReadable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(left.count())) > 0;
}

inline int Accept(int listener, Clock::time_point deadline) {
  return WaitReadable(listener, deadline) ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// Connects to 127.0.0.1:port, retrying while the peer is not listening yet (it starts on its own);
// each retry waits for the peer's output pipe or 20 ms, never past the deadline.
inline int Connect(uint16_t port, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    poll(nullptr, 0, 20);
  }
  return -1;
}

// A pseudo-terminal whose slave stands for the device behind a peer server; the test reads and
// writes the master (raw).
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  speed_t Speed() const {
    termios t{};
    tcgetattr(master, &t);
    return cfgetospeed(&t);
  }
  // Sets the line speed as a program holding the slave would.
  void SetSpeed(speed_t speed) const {
    termios t{};
    tcgetattr(master, &t);
    cfsetspeed(&t, speed);
    tcsetattr(master, TCSANOW, &t);
  }
  // Reads until `count` bytes came or the deadline passed.
  Bytes Read(size_t count, Clock::time_point deadline) const {
    Bytes out;
    uint8_t buffer[1024];
    while (out.size() < count && loopback::WaitReadable(master, deadline)) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
};

// A child process; killed and reaped when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  bool Started() const { return pid_ > 0; }
  // Exit status, or -1 when it did not exit normally.
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A link over a connected socket: each message in one go (blocking sends until all of it is out).
class SocketLink : public ITelnetLink {
 public:
  explicit SocketLink(int fd) : fd_(fd) {}
  bool WriteMessage(std::span<const uint8_t> m) override {
    size_t done = 0;
    while (done < m.size()) {
      const ssize_t n = send(fd_, m.data() + done, m.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Feeds what arrives on fd into the session; after each block calls `step` with the raw bytes of
// that block, and stops when it returns true, the peer closes, or the deadline passes. True when
// `step` ended it.
inline bool Pump(int fd, CTelnetSession& session, Clock::time_point deadline,
                 const std::function<bool(std::span<const uint8_t>)>& step) {
  uint8_t buffer[4096];
  while (WaitReadable(fd, deadline)) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    const std::span<const uint8_t> block(buffer, static_cast<size_t>(n));
    session.Receive(block);
    if (step(block)) return true;
  }
  return false;
}

}  // namespace loopback
