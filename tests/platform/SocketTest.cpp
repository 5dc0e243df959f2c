// Listening on every address when the system lacks one address family; telling a peer's close.
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support/HeldPort.h"

namespace {

using Kind = Platform::IpSocketKind;

// From here on this process cannot make sockets of `family`: socket() fails with EAFNOSUPPORT,
// as on a system built or booted without it. False when the filter could not be installed.
bool WithoutFamily(int family) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(family), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Run in a child process: ListenAll without `missing` gives the other family's socket alone and
// no error. Exits 0 when it did, else prints what it got and exits 1.
void ListenWithout(int missing, Kind kind, uint16_t port) {
  if (!WithoutFamily(missing)) {
    std::fprintf(stderr, "cannot remove the family: %d\n", errno);
    std::exit(2);
  }
  const Platform::ListenSockets sockets = Platform::ListenAll(kind, port, 1);
  const bool ok = sockets.error == 0 && (missing == AF_INET6 ? sockets.v4 && !sockets.v6
                                                             : sockets.v6 && !sockets.v4);
  if (!ok) {
    std::fprintf(stderr, "v4 %d v6 %d error %d\n", sockets.v4 != nullptr, sockets.v6 != nullptr,
                 sockets.error);
  }
  std::exit(ok ? 0 : 1);
}

TEST(ListenAll, ASystemWithoutOneFamilyListensOnTheOther) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    int missing;
    Kind kind;
  };
  const Case cases[] = {
      {"TCP without IPv6", AF_INET6, Kind::Tcp},
      {"UDP without IPv6", AF_INET6, Kind::Udp},
      {"TCP without IPv4", AF_INET, Kind::Tcp},
  };
  // The port stays held on every address (SO_REUSEADDR, not listening), which a listener shares.
  const TestPeers::HeldEverywhere held = TestPeers::HoldEverywhere();
  ASSERT_NE(held.port, 0);
  const bool ipv6 = held.sockets.size() == 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.missing == AF_INET && !ipv6) continue;  // nothing would be left to listen on
    const uint16_t port = c.kind == Kind::Tcp ? held.port : 0;
    EXPECT_EXIT(ListenWithout(c.missing, c.kind, port), ::testing::ExitedWithCode(0), "");
  }
}

// A loopback TCP connection: the end under test (as the service holds an accepted one) and the
// peer's plain descriptor.
struct Connection {
  Platform::SocketPtr ours;
  int peer = -1;
  ~Connection() {
    if (peer >= 0) close(peer);
  }
};

bool Connect(Connection& c) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                  listen(listener, 1) == 0 &&
                  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                  (c.peer = socket(AF_INET, SOCK_STREAM, 0)) >= 0 &&
                  connect(c.peer, reinterpret_cast<sockaddr*>(&address), length) == 0;
  const int accepted = ok ? accept(listener, nullptr, nullptr) : -1;
  if (listener >= 0) close(listener);
  if (accepted >= 0) c.ours = Platform::SocketPtr(new Platform::Socket(accepted));
  return accepted >= 0;
}

TEST(PeerClosed, TellsAClosedSideFromOneThatMayStillSend) {
  struct Case {
    const char* what;
    std::function<void(Connection&)> act;
    bool closed;
    bool arrives = true;  // what it does makes our end readable
  };
  const Case cases[] = {
      {"a silent peer", [](Connection&) {}, false, false},
      {"a peer that sent bytes", [](Connection& c) { ASSERT_EQ(send(c.peer, "ab", 2, 0), 2); }, false},
      {"a peer that shut its sending side", [](Connection& c) { shutdown(c.peer, SHUT_WR); }, true},
      {"a peer that sent bytes, not read yet, and closed",
       [](Connection& c) {
         ASSERT_EQ(send(c.peer, "ab", 2, 0), 2);
         close(c.peer);
         c.peer = -1;
       },
       true},
      {"a peer that reset the connection",
       [](Connection& c) {
         const linger reset{1, 0};
         setsockopt(c.peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
         close(c.peer);
         c.peer = -1;
       },
       true},
      {"a connection shut down here", [](Connection& c) { c.ours->Shutdown(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection;
    ASSERT_TRUE(Connect(connection));
    c.act(connection);
    // What the peer did has arrived once our end is readable.
    pollfd item{connection.ours->Fd(), POLLIN, 0};
    if (c.arrives) {
      ASSERT_EQ(poll(&item, 1, 5000), 1);
    }
    EXPECT_EQ(Platform::PeerClosed(*connection.ours), c.closed);
  }
}

}  // namespace
