// Proxy exchanges against a scripted fake proxy on loopback: the exact bytes of every request
// kind and the code of every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string>

#include "engine/proxy/ProxyHandshake.h"
#include "engine/net/StopEvent.h"
#include "support/LoopbackPeers.h"

namespace {

using namespace std::string_literals;
using ProxyHandshake::Limits;
using TestPeers::FakeProxy;
using TestPeers::ProxyStep;

constexpr char kDevice[] = "DEVICE-SPEAKS-FIRST";

struct Case {
  const char* name;
  EProxyType kind;
  bool dns;
  std::string user;
  std::string password;
  std::string host;
  uint16_t port;
  std::vector<ProxyStep> script;  // what the proxy reads and answers
  std::string request;            // every byte the client must send
  int error;                      // 0: connected
};

const std::string kSocks4Granted = "\x00\x5A\x00\x00\x00\x00\x00\x00"s;
const std::string kSocks5Granted = "\x05\x00\x00\x01\x7F\x00\x00\x01\x10\x00"s;

std::vector<Case> Cases() {
  const std::string name12 = "serial.local";  // 12 characters
  return {
      {"Socks4EmptyUserSendsOneNul",
       EProxyType::Socks4,
       false,
       "",
       "",
       "127.0.0.1",
       0x1234,
       {{9, false, kSocks4Granted}},
       "\x04\x01\x12\x34\x7F\x00\x00\x01\x00"s,
       0},
      {"Socks4DnsWithDottedHostSendsAddressOnly",
       EProxyType::Socks4,
       true,
       "usr",
       "",
       "10.0.0.5",
       80,
       {{12, false, kSocks4Granted}},
       "\x04\x01\x00\x50\x0A\x00\x00\x05usr\x00"s,
       0},
      {"Socks4aSendsNameAfterUser",
       EProxyType::Socks4,
       true,
       "bob",
       "",
       "device.example",
       23,
       {{27, false, kSocks4Granted}},
       "\x04\x01\x00\x17\x00\x00\x00\x01"
       "bob\x00"
       "device.example\x00"s,
       0},
      {"Socks4ReplySplitAcrossWrites",
       EProxyType::Socks4,
       false,
       "",
       "",
       "127.0.0.1",
       1,
       {{9, false, "\x00\x5A\x00"s}, {0, false, "\x00\x00\x00\x00\x00"s}},
       "\x04\x01\x00\x01\x7F\x00\x00\x01\x00"s,
       0},
      {"Socks4Rejected",
       EProxyType::Socks4,
       false,
       "",
       "",
       "127.0.0.1",
       1,
       {{9, false, "\x00\x5B\x00\x00\x00\x00\x00\x00"s}},
       "\x04\x01\x00\x01\x7F\x00\x00\x01\x00"s,
       ProxyHandshake::kErrorConnectionReset},
      {"Socks5NameOf12SendsRequestOf19",
       EProxyType::Socks5,
       true,
       "",
       "",
       name12,
       0x0102,
       {{3, false, "\x05\x00"s}, {19, false, kSocks5Granted}},
       "\x05\x01\x00\x05\x01\x00\x03\x0C"s + name12 + "\x01\x02"s,
       0},
      {"Socks5UserAndPassword",
       EProxyType::Socks5,
       false,
       "user",
       "secret",
       "127.0.0.1",
       2000,
       {{3, false, "\x05\x02"s}, {13, false, "\x01\x00"s}, {10, false, kSocks5Granted}},
       "\x05\x01\x02"
       "\x01\x04user\x06secret"
       "\x05\x01\x00\x01\x7F\x00\x00\x01\x07\xD0"s,
       0},
      {"Socks5DomainReplyReadWhole",
       EProxyType::Socks5,
       true,
       "",
       "",
       "h",
       7,
       {{3, false, "\x05\x00"s}, {8, false, "\x05\x00\x00\x03\x02hi\x00\x07"s}},
       "\x05\x01\x00"
       "\x05\x01\x00\x03\x01h\x00\x07"s,
       0},
      {"Socks5RefusedMethod",
       EProxyType::Socks5,
       false,
       "",
       "",
       "127.0.0.1",
       1,
       {{3, false, "\x05\xFF"s}},
       "\x05\x01\x00"s,
       ProxyHandshake::kErrorInvalidProxyRequest},
      {"Socks5FailedLogin",
       EProxyType::Socks5,
       false,
       "u",
       "p",
       "127.0.0.1",
       1,
       {{3, false, "\x05\x02"s}, {5, false, "\x01\x01"s}},
       "\x05\x01\x02\x01\x01u\x01p"s,
       ProxyHandshake::kErrorInvalidProxyRequest},
      {"Socks5ConnectRefused",
       EProxyType::Socks5,
       false,
       "",
       "",
       "127.0.0.1",
       1,
       {{3, false, "\x05\x00"s}, {10, false, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s}},
       "\x05\x01\x00\x05\x01\x00\x01\x7F\x00\x00\x01\x00\x01"s,
       ProxyHandshake::kErrorInvalidProxyRequest},
      {"HttpWithoutUserSendsNoAuthorization",
       EProxyType::Http,
       true,
       "",
       "ignored",
       "dev.local",
       4001,
       {{0, true, "HTTP/1.1 200 Connection established\r\n\r\n"}},
       "CONNECT dev.local:4001 HTTP/1.0\r\n\r\n",
       0},
      {"HttpBasicWithUser",
       EProxyType::Http,
       true,
       "Aladdin",
       "open sesame",
       "127.0.0.1",
       23,
       {{0, true, "HTTP/1.0 200 OK\r\nProxy-agent: fake\r\n\r\n"}},
       "CONNECT 127.0.0.1:23 HTTP/1.0\r\n"
       "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n",
       0},
      {"HttpResolvesLocallyWithoutDns",
       EProxyType::Http,
       false,
       "",
       "",
       "localhost",
       5,
       {{0, true, "HTTP/1.0 200 OK\r\n\r\n"}},
       "CONNECT 127.0.0.1:5 HTTP/1.0\r\n\r\n",
       0},
      {"Http407",
       EProxyType::Http,
       true,
       "",
       "",
       "h",
       1,
       {{0, true, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}},
       "CONNECT h:1 HTTP/1.0\r\n\r\n",
       ProxyHandshake::kErrorInvalidProxyRequest},
      {"Socks5Ipv6AddressAsAddress",
       EProxyType::Socks5,
       false,
       "",
       "",
       "::1",
       1,
       {{3, false, "\x05\x00"s}, {22, false, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s}},
       "\x05\x01\x00\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x00\x01"s,
       0},
      {"Socks5Ipv6LiteralAsAddressWithDns",
       EProxyType::Socks5,
       true,
       "",
       "",
       "[::1]",
       1,
       {{3, false, "\x05\x00"s}, {22, false, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s}},
       "\x05\x01\x00\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x00\x01"s,
       0},
      {"HttpIpv6WithoutDns",
       EProxyType::Http,
       false,
       "",
       "",
       "::1",
       5,
       {{0, true, "HTTP/1.0 200 OK\r\n\r\n"}},
       "CONNECT [::1]:5 HTTP/1.0\r\n\r\n",
       0},
      {"HttpEmptyReply",
       EProxyType::Http,
       true,
       "",
       "",
       "h",
       1,
       {{0, true, "\r\n\r\n"}},
       "CONNECT h:1 HTTP/1.0\r\n\r\n",
       ProxyHandshake::kErrorInvalidProxyRequest},
  };
}

class ProxyTable : public testing::TestWithParam<Case> {};

TEST_P(ProxyTable, SendsExactBytesAndReadsReplyExactly) {
  const Case& c = GetParam();
  FakeProxy proxy(c.script, kDevice);
  const ProxySettings settings{c.kind, "127.0.0.1", proxy.Port(), c.dns, c.user, c.password};
  Limits limits;
  limits.waits.replyMs = limits.waits.methodReplyMs = 10000;
  const ProxyHandshake::Outcome out = ProxyHandshake::Dial(settings, c.host, c.port, limits);
  EXPECT_EQ(out.error, c.error);
  EXPECT_EQ(out.socket != nullptr, c.error == 0);
  EXPECT_EQ(proxy.Received(), c.request);
  if (out.socket) {
    // Bytes after the proxy's reply belong to the peer: none may have been swallowed.
    EXPECT_EQ(TestPeers::ReadFor(*out.socket, sizeof(kDevice) - 1, 10000), kDevice);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProxyTable, testing::ValuesIn(Cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// A refusal keeps what the proxy answered, for the log and the status.
TEST(ProxyHandshakeTest, RefusalKeepsTheProxysAnswer) {
  const std::pair<const char*, std::string> answers[] = {
      {"Socks4Rejected", "SOCKS4 reply 0x5B: request rejected or failed"},
      {"Socks5RefusedMethod", "SOCKS5 method 0xFF: no method offered is acceptable"},
      {"Socks5FailedLogin", "SOCKS5 user name and password refused (status 0x01)"},
      {"Socks5ConnectRefused", "SOCKS5 reply 0x05: connection refused"},
      {"Http407", "HTTP proxy answered \"HTTP/1.1 407 Proxy Authentication Required\""},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    const std::vector<Case> cases = Cases();
    const auto c = std::find_if(cases.begin(), cases.end(), [&, wanted = name](const Case& k) {
      return std::string(k.name) == wanted;
    });
    ASSERT_NE(c, cases.end());
    FakeProxy proxy(c->script, kDevice);
    const ProxySettings settings{c->kind, "127.0.0.1", proxy.Port(), c->dns, c->user, c->password};
    Limits limits;
    limits.waits.replyMs = limits.waits.methodReplyMs = 10000;
    const ProxyHandshake::Outcome out = ProxyHandshake::Dial(settings, c->host, c->port, limits);
    EXPECT_EQ(out.answer, answer);
    EXPECT_EQ(ProxyHandshake::FailureText(out.error, out.answer),
              answer + " (" + std::to_string(out.error) + ")");
  }
  EXPECT_EQ(ProxyHandshake::FailureText(ECONNREFUSED, ""), "Connection refused (111)");
  EXPECT_EQ(ProxyHandshake::FailureText(ProxyHandshake::kErrorTimeout, ""),
            "no answer from the proxy in time (12002)");
}

// Settings that cannot go on the wire unchanged, and a proxy that is not there.
TEST(ProxyHandshakeTest, RefusesBeforeConnectingOrWhenProxyIsDown) {
  const uint16_t closed = TestPeers::UnusedPort();
  struct Refusal {
    ProxySettings proxy;
    std::string host;
    int error;
  };
  const std::string long256(256, 'a');
  const Refusal refusals[] = {
      {{EProxyType::Socks4, "", 1080, false, "", ""},
       "127.0.0.1",
       ProxyHandshake::kErrorInvalidOption},
      {{EProxyType::Socks5, "127.0.0.1", closed, true, "", ""},
       long256,
       ProxyHandshake::kErrorInvalidOption},
      {{EProxyType::Socks5, "127.0.0.1", closed, false, long256, "p"},
       "127.0.0.1",
       ProxyHandshake::kErrorInvalidOption},
      {{EProxyType::Http, "127.0.0.1", closed, true, "", ""},
       "h\r\nX-Injected: 1",
       ProxyHandshake::kErrorInvalidOption},
      {{EProxyType::Http, "127.0.0.1", closed, true, "", ""},
       "a b",
       ProxyHandshake::kErrorInvalidOption},
      {{EProxyType::Http, "127.0.0.1", closed, true, "us:er", "p"},
       "h",
       ProxyHandshake::kErrorInvalidOption},
      {{EProxyType::Socks4, "127.0.0.1", closed, true, "", ""},
       "h",
       ProxyHandshake::kErrorProxyUnreachable},
      {{EProxyType::Socks5, "127.0.0.1", closed, true, "", ""},
       "h",
       ProxyHandshake::kErrorProxyUnreachable},
      {{EProxyType::Http, "127.0.0.1", closed, true, "", ""},
       "h",
       ProxyHandshake::kErrorProxyUnreachable},
      {{EProxyType::Socks4, "127.0.0.1", closed, false, "", ""},
       "no-such-host.invalid",
       ProxyHandshake::kErrorProxyUnreachable},
      {{EProxyType::Socks4, "127.0.0.1", closed, true, "", ""},
       "::1",
       ProxyHandshake::kErrorInvalidOption},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.host.substr(0, 20) + " kind " + std::to_string(static_cast<int>(r.proxy.kind)));
    const ProxyHandshake::Outcome out = ProxyHandshake::Dial(r.proxy, r.host, 80, Limits{});
    EXPECT_FALSE(out.socket);
    EXPECT_EQ(out.error, r.error);
  }
}

// A proxy that takes the request and never answers: the reply wait ends the attempt.
TEST(ProxyHandshakeTest, SilentProxyTimesOut) {
  for (EProxyType kind : {EProxyType::Socks4, EProxyType::Socks5, EProxyType::Http}) {
    FakeProxy proxy({});
    Limits limits;
    limits.waits.methodReplyMs = limits.waits.replyMs = 200;
    const ProxyHandshake::Outcome out = ProxyHandshake::Dial(
        {kind, "127.0.0.1", proxy.Port(), false, "", ""}, "127.0.0.1", 1, limits);
    EXPECT_FALSE(out.socket);
    EXPECT_EQ(out.error, ProxyHandshake::kErrorTimeout) << static_cast<int>(kind);
  }
}

// The stop descriptor ends a handshake at once, whatever the reply wait.
TEST(ProxyHandshakeTest, StopEndsHandshakeAtOnce) {
  FakeProxy proxy({{9, false, ""}});
  CStopEvent stop;
  Limits limits;  // 30 s reply wait
  limits.stopFd = stop.Fd();
  auto attempt = std::async(std::launch::async, [&] {
    return ProxyHandshake::Dial({EProxyType::Socks4, "127.0.0.1", proxy.Port(), false, "", ""},
                                "127.0.0.1", 1, limits);
  });
  ASSERT_TRUE(proxy.WaitReceived(9));
  stop.Signal();
  ASSERT_EQ(attempt.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(attempt.get().error, ECANCELED);
}

TEST(ProxyHandshakeTest, DirectConnectTriesEveryAddressAndReportsRefusal) {
  TestPeers::EchoServer echo;
  ProxyHandshake::Outcome out = ProxyHandshake::ConnectDirect("localhost", echo.Port(), Limits{});
  ASSERT_TRUE(out.socket) << out.error;  // ::1 (nobody there) first or not, 127.0.0.1 answers
  ASSERT_TRUE(TestPeers::SendText(*out.socket, "ping"));
  EXPECT_EQ(TestPeers::ReadFor(*out.socket, 4, 10000), "ping");
  out = ProxyHandshake::ConnectDirect("127.0.0.1", TestPeers::UnusedPort(), Limits{});
  EXPECT_FALSE(out.socket);
  EXPECT_EQ(out.error, ECONNREFUSED);
}

TEST(ProxyHandshakeTest, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE\xFD"s, "//79"}};
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ProxyHandshake::Base64Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size()),
              want);
  }
}

}  // namespace
