// pyserial's RFC 2217 client against a server-role Telnet session on loopback, with a fake port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/TelnetSession.h"
#include "TelnetTestPeers.h"

// Declared so that posix_spawn can hand the python3 child the same environment variables this test
// process runs with.
extern char** environ;

namespace {

// The peer: a script for /usr/bin/python3 that gets the TCP port as its argument and exits 0 when
// everything it checks held.
const char* const kOpenAndChange = R"PY(
import sys, time, serial
s = serial.serial_for_url('rfc2217://127.0.0.1:%s' % sys.argv[1], baudrate=57600, bytesize=7,
                          parity='E', stopbits=2, timeout=5)
s.reset_input_buffer()
s.baudrate = 115200
s.rtscts = True
s.dtr = False
s.break_condition = True
s.break_condition = False
payload = bytes([255, 255, 255, 0, 255, 250, 44, 1, 255, 240, 255, 251, 13, 10]) * 40
s.write(payload)
got = s.read(len(payload))
if got != payload: sys.exit('echo differs: %r' % got[:40])
s.write(b'LINES')
end = time.monotonic() + 5
while not (s.cts and s.dsr and s.cd and s.ri):
    if time.monotonic() > end: sys.exit('lines never came')
    time.sleep(0.01)
s.close()
)PY";

// Exits 0 only when setting the baud rate raised, that is when the server turned the change down;
// a change that was taken reaches sys.exit with a text, which exits with status 1.
const char* const kRefusedChange = R"PY(
import sys, serial
s = serial.serial_for_url('rfc2217://127.0.0.1:%s' % sys.argv[1], baudrate=9600, timeout=5)
try:
    s.baudrate = 57600
except (serial.SerialException, ValueError):  # pyserial reports a rejected value either way
    s.close()
    sys.exit(0)
sys.exit('the change was taken')
)PY";

// Each test serves one pyserial client with one server session, and then checks what the session
// did to `port`, a fake that records the settings and actions it was given.
class ServerOnLoopback : public ::testing::Test {
 protected:
  static constexpr auto kBound = std::chrono::seconds(30);

  FakeTelnetPort port;

  // Serves one pyserial client with a server session; returns the script's exit status.
  int Serve(const char* script, const CTelnetFlags& flags) {
    // Binding to loopback with port 0 lets the kernel choose a free port, which getsockname reads
    // back; if it picks 41234, the script's sys.argv[1] is "41234".
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no listener";
      return -1;
    }
    const std::string portText = std::to_string(ntohs(addr.sin_port));
    // With -c, python3 sets sys.argv[0] to "-c", so portText arrives as sys.argv[1], where both
    // scripts read it.
    const char* argv[] = {"/usr/bin/python3", "-c", script, portText.c_str(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      ADD_FAILURE() << "cannot run python3";
      return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // Only one client is served, so the listener is closed as soon as the accept returns or times
    // out.
    const int fd = Accept(listener, deadline);
    close(listener);
    if (fd >= 0) Run(fd, flags, deadline);
    // Once the bound has passed, the child is killed so that waitpid cannot block forever; a
    // killed child is not WIFEXITED, so Serve returns -1.
    if (std::chrono::steady_clock::now() >= deadline) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  class SocketLink : public ITelnetLink {
   public:
    explicit SocketLink(int fd) : fd_(fd) {}
    // send may take only part of the message, so it loops on the rest; MSG_NOSIGNAL turns a closed
    // peer into a failed send instead of SIGPIPE, and 0 or an error returns false.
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

  // Returns poll's result: above 0 when readable, 0 when the deadline has passed or the wait timed
  // out, below 0 on error.
  static int Wait(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left.count()));
  }

  static int Accept(int listener, std::chrono::steady_clock::time_point deadline) {
    if (Wait(listener, deadline) <= 0) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }

  // The server's reader: received bytes into the session; the port echoes its data, and turns
  // all four input lines on when it reads "LINES".
  void Run(int fd, const CTelnetFlags& flags, std::chrono::steady_clock::time_point deadline) {
    SocketLink link(fd);
    CTelnetSession session(ETelnetRole::kServer, port, link);
    session.SetFlags(flags);
    session.Start();
    std::string seen;
    uint8_t buffer[4096];
    while (Wait(fd, deadline) > 0) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      session.Receive(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
      // The fake port gathers in `data` what the session wrote to it; it is emptied after the move
      // because a moved-from vector's state is unspecified.
      if (port.data.empty()) continue;
      const Bytes echo = std::move(port.data);
      port.data.clear();
      session.SendData(echo);
      seen.append(echo.begin(), echo.end());
      // `seen` keeps the echoed text across reads, so "LINES" split over two receives is still
      // found; 0xF0 sets the top four bits of the RFC 2217 modem state, the CTS, DSR, RI and CD
      // lines the script waits for.
      if (seen.find("LINES") != std::string::npos) {
        seen.clear();
        port.modem = 0xF0;
        session.OnModemStatus(0xF0);
      }
    }
    // The shutdown gives the client end of stream even while it is still reading.
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
};

TEST_F(ServerOnLoopback, PyserialOpensSetsTheLinesAndMovesDataByteExact) {
  // The lines start off, so only the "LINES" trigger in Run can raise them.
  port.modem = 0;
  ASSERT_EQ(Serve(kOpenAndChange, {}), 0);
  EXPECT_EQ(port.baud, 115200u);
  EXPECT_EQ(port.lc, (CTelnetLineControl{2, 2, 7}));
  EXPECT_EQ(port.hf.controlHandShake & 0x08u, 0x08u);  // CTS handshake
  EXPECT_EQ(port.hf.flowReplace & 0x80u, 0x80u);       // RTS handshake
  EXPECT_FALSE(port.dtr);
  const auto has = [&](const char* entry) {
    return std::find(port.log.begin(), port.log.end(), entry) != port.log.end();
  };
  EXPECT_TRUE(has("purge rx"));
  EXPECT_TRUE(has("break on"));
  EXPECT_TRUE(has("break off"));
}

TEST_F(ServerOnLoopback, WithDynamicControlOffPyserialsChangeIsRefused) {
  CTelnetFlags flags;
  // Without dynamic control the baud rate stays at the script's opening 9600, and rfind(…, 0) == 0
  // would flag any log entry that starts with "baud".
  flags.dynamic = false;
  ASSERT_EQ(Serve(kRefusedChange, flags), 0);
  EXPECT_EQ(port.baud, 9600u);
  for (const std::string& entry : port.log) EXPECT_NE(entry.rfind("baud", 0), 0u) << entry;
}

}  // namespace
