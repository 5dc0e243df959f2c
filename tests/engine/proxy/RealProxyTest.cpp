// Outgoing connections through real proxies on loopback to a local echo server: tinyproxy (HTTP
// CONNECT, open and with Basic), microsocks (SOCKS5, open and with user and password), and
// `ssh -D` against a local sshd (SOCKS4, SOCKS4a, SOCKS5). A test skips only when its program is
// not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/proxy/ProxyHandshake.h"
#include "engine/net/USocket.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPeers.h"
#include "support/TempFolder.h"

namespace {

using TestPeers::ChildProcess;

constexpr int kStartMs = 20000;

struct Attempt {
  const char* what;
  EProxyType kind;
  bool dns;
  std::string user;
  std::string password;
  std::string host;  // the echo server's host as the proxy is asked for it
  int error;         // 0: connects and carries data
};

class RealProxyTest : public testing::Test {
 protected:
  // Connects through the proxy; on success every byte value goes to the echo server and back.
  void Check(uint16_t proxyPort, const Attempt& a) {
    SCOPED_TRACE(a.what);
    CUSocketPtr socket(new CUSocket);
    socket->SetProxy(proxyPort, a.dns, a.kind, "127.0.0.1", a.user, a.password);
    const bool connected = socket->Connect(echo_.Port(), a.host, CUSocket::Kind::Tcp);
    EXPECT_EQ(connected, a.error == 0) << "last error " << socket->LastError();
    if (!connected) {
      EXPECT_EQ(socket->LastError(), a.error);
      return;
    }
    std::string payload;
    for (int round = 0; round < 64; ++round) {
      for (int b = 0; b < 256; ++b) {
        payload.push_back(static_cast<char>(b));
      }
    }
    EXPECT_EQ(socket->Send(reinterpret_cast<const uint8_t*>(payload.data()),
                           static_cast<int>(payload.size())),
              static_cast<int>(payload.size()));
    EXPECT_TRUE(TestPeers::ReadFor(*socket->MainSocket(), payload.size(), 10000) == payload);
    socket->CloseSockets(false);
  }

  std::string Log(const std::string& name) { return dir_.path() + "/" + name + ".log"; }

  PvxTest::TempFolder dir_;
  TestPeers::EchoServer echo_;
};

TEST_F(RealProxyTest, TinyproxyHttpConnectWithAndWithoutBasic) {
  const std::string tinyproxy = TestPeers::FindProgram("tinyproxy");
  if (tinyproxy.empty()) {
    GTEST_SKIP() << "tinyproxy is not installed (scripts/install.sh installs it)";
  }
  for (bool basic : {false, true}) {
    const uint16_t port = TestPeers::UnusedPort();
    std::string conf = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n";
    if (basic) {
      conf += "BasicAuth pvxuser s3cret\n";
    }
    const std::string path =
        TestPeers::WriteFile(dir_ / (basic ? "basic.conf" : "open.conf"), conf);
    ChildProcess proxy({tinyproxy, "-d", "-c", path}, Log("tinyproxy"));
    ASSERT_TRUE(TestPeers::WaitForListener(port, proxy, kStartMs))
        << TestPeers::ReadFile(Log("tinyproxy"));
    std::vector<Attempt> attempts;
    if (basic) {
      attempts = {{"basic", EProxyType::Http, true, "pvxuser", "s3cret", "127.0.0.1", 0},
                  {"wrong password", EProxyType::Http, true, "pvxuser", "nope", "127.0.0.1",
                   ProxyHandshake::kErrorInvalidProxyRequest},
                  {"no user", EProxyType::Http, true, "", "", "127.0.0.1",
                   ProxyHandshake::kErrorInvalidProxyRequest}};
    } else {
      attempts = {{"open, proxy resolves", EProxyType::Http, true, "", "", "localhost", 0},
                  {"open, resolved here", EProxyType::Http, false, "", "", "localhost", 0}};
    }
    for (const Attempt& a : attempts) {
      Check(port, a);
    }
  }
}

TEST_F(RealProxyTest, MicrosocksSocks5WithAndWithoutLogin) {
  const std::string microsocks = TestPeers::FindProgram("microsocks");
  if (microsocks.empty()) {
    GTEST_SKIP() << "microsocks is not installed (scripts/install.sh installs it)";
  }
  for (bool login : {false, true}) {
    const uint16_t port = TestPeers::UnusedPort();
    std::vector<std::string> argv{microsocks, "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (login) {
      argv.insert(argv.end(), {"-u", "pvxuser", "-P", "s3cret"});
    }
    ChildProcess proxy(argv, Log("microsocks"));
    ASSERT_TRUE(TestPeers::WaitForListener(port, proxy, kStartMs))
        << TestPeers::ReadFile(Log("microsocks"));
    std::vector<Attempt> attempts;
    if (login) {
      attempts = {{"login", EProxyType::Socks5, false, "pvxuser", "s3cret", "127.0.0.1", 0},
                  {"wrong password", EProxyType::Socks5, false, "pvxuser", "nope", "127.0.0.1",
                   ProxyHandshake::kErrorInvalidProxyRequest},
                  {"no login offered", EProxyType::Socks5, false, "", "", "127.0.0.1",
                   ProxyHandshake::kErrorInvalidProxyRequest}};
    } else {
      attempts = {{"address", EProxyType::Socks5, false, "", "", "127.0.0.1", 0},
                  {"name", EProxyType::Socks5, true, "", "", "localhost", 0}};
    }
    for (const Attempt& a : attempts) {
      Check(port, a);
    }
  }
}

TEST_F(RealProxyTest, SshDynamicForwardSocks4And4aAnd5) {
  const std::string sshd = TestPeers::FindProgram("sshd");
  const std::string ssh = TestPeers::FindProgram("ssh");
  const std::string keygen = TestPeers::FindProgram("ssh-keygen");
  if (sshd.empty() || ssh.empty() || keygen.empty()) {
    GTEST_SKIP() << "openssh-server or openssh-client is not installed (scripts/install.sh)";
  }
  TestPeers::PrepareSshdPrivsepDir();
  const std::string d = dir_.path();
  for (const std::string& key : {d + "/host_key", d + "/user_key"}) {
    ChildProcess gen({keygen, "-q", "-t", "ed25519", "-N", "", "-f", key}, Log("keygen"));
    ASSERT_TRUE(gen.WaitExit(kStartMs)) << TestPeers::ReadFile(Log("keygen"));
  }
  ASSERT_TRUE(std::filesystem::exists(d + "/user_key.pub")) << TestPeers::ReadFile(Log("keygen"));
  const std::string authorized =
      TestPeers::WriteFile(dir_ / "authorized_keys", TestPeers::ReadFile(d + "/user_key.pub"));
  const uint16_t sshPort = TestPeers::UnusedPort();
  const std::string config = TestPeers::WriteFile(
      dir_ / "sshd_config",
      "Port " + std::to_string(sshPort) + "\nListenAddress 127.0.0.1\nHostKey " + d +
          "/host_key\n"
          "AuthorizedKeysFile " +
          authorized +
          "\nPidFile none\nUsePAM no\n"
          "StrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
          "PermitRootLogin prohibit-password\nAllowTcpForwarding yes\n");
  ChildProcess server({sshd, "-D", "-e", "-f", config}, Log("sshd"));
  ASSERT_TRUE(TestPeers::WaitForListener(sshPort, server, kStartMs))
      << TestPeers::ReadFile(Log("sshd"));
  const uint16_t socksPort = TestPeers::UnusedPort();
  ChildProcess client({ssh,        "-N",
                       "-F",       "/dev/null",
                       "-D",       "127.0.0.1:" + std::to_string(socksPort),
                       "-p",       std::to_string(sshPort),
                       "-i",       d + "/user_key",
                       "-o",       "BatchMode=yes",
                       "-o",       "StrictHostKeyChecking=no",
                       "-o",       "UserKnownHostsFile=/dev/null",
                       "-o",       "ExitOnForwardFailure=yes",
                       "-o",       "ConnectTimeout=10",
                       "127.0.0.1"},
                      Log("ssh"));
  ASSERT_TRUE(TestPeers::WaitForListener(socksPort, client, kStartMs))
      << TestPeers::ReadFile(Log("ssh")) << TestPeers::ReadFile(Log("sshd"));
  const Attempt attempts[] = {
      {"SOCKS4", EProxyType::Socks4, false, "", "", "127.0.0.1", 0},
      {"SOCKS4 resolved here", EProxyType::Socks4, false, "pvx", "", "localhost", 0},
      {"SOCKS4a", EProxyType::Socks4, true, "pvx", "", "localhost", 0},
      {"SOCKS5 address", EProxyType::Socks5, false, "", "", "127.0.0.1", 0},
      {"SOCKS5 name", EProxyType::Socks5, true, "", "", "localhost", 0},
  };
  for (const Attempt& a : attempts) {
    Check(socksPort, a);
  }
}

}  // namespace
