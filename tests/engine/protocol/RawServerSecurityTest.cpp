// A raw server connection with the test cipher and authenticator: peers on loopback run the same
// plug-ins on their side; a pty stands in for the real port.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Common/RunTimeException.h"
#include "Common/Texts.h"
#include "../SecurityPluginFixture.h"
#include "../SocketTestKit.h"
#include "engine/protocol/BaseProtocol.h"
#include "engine/security/SecurityPluginApi.h"
#include "engine/security/SecurityText.h"
#include "engine/connection/ServerConnection.h"
#include "platform/SharedLibrary.h"
#include "platform/ThreadStart.h"
#include "support/CapturedLog.h"
#include "support/LoopbackPeers.h"
#include "support/PtyPair.h"

namespace {

// The server's password, and the same text the peer offers as u"s3cret"; several tests scan every
// captured log line to check that it never appears.
constexpr const char* kPassword = "s3cret";

// The peer's end of the plug-ins: the same libraries the service loads.
class PeerSecurity {
 public:
  // Opens the peer's copies of the cipher and authenticator libraries from the fixture's plug-in
  // folder; a failed open is recorded as a test failure, but the object is still built.
  explicit PeerSecurity(const PluginFolder& plugins) {
    EXPECT_TRUE(cipher_.Open(plugins.Path("veil.so")));
    EXPECT_TRUE(auth_.Open(plugins.Path("vouch.so")));
  }
  // Looks up the authenticator's begin-auth export and runs the client half of the handshake on
  // the socket's descriptor; the tests treat 0 as accepted and anything else as refused.
  int Authenticate(const Platform::Socket& socket, const std::u16string& password) {
    auto fn = reinterpret_cast<PvxBeginConnectionAuthFn>(auth_.Symbol(PVX_EXPORT_BEGIN_CONNECTION_AUTH));
    return fn(socket.Fd(), password.c_str());
  }
  // Starts a cipher context for this socket with an empty password; the context it returns must go
  // to Code for every block and to End once at the close.
  PvxCipherContext Begin(const Platform::Socket& socket) {
    auto fn = reinterpret_cast<PvxBeginConnectionFn>(cipher_.Symbol(PVX_EXPORT_BEGIN_CONNECTION));
    PvxCipherContext context = 0;
    EXPECT_EQ(fn(socket.Fd(), u"", &context), 0);
    return context;
  }
  // Encodes with the pre-send export or decodes with the post-receive export, both called through
  // one function type; the output buffer starts at the input's size, size goes in as that capacity
  // and comes back as the bytes written, and out is trimmed to it.
  std::string Code(PvxCipherContext context, const std::string& in, bool encode) {
    auto fn = reinterpret_cast<PvxPreSendDataFn>(
        cipher_.Symbol(encode ? PVX_EXPORT_PRE_SEND_DATA : PVX_EXPORT_POST_RECV_DATA));
    std::string out(in.size(), '\0');
    int size = static_cast<int>(out.size());
    EXPECT_EQ(fn(context, reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()),
                 reinterpret_cast<uint8_t*>(out.data()), &size),
              0);
    out.resize(static_cast<size_t>(size));
    return out;
  }
  // Closes the context through the close export, with 0 as its first argument.
  void End(PvxCipherContext context) {
    reinterpret_cast<PvxCloseConnectionFn>(cipher_.Symbol(PVX_EXPORT_CLOSE_CONNECTION))(0, context);
  }

 private:
  Platform::SharedLibrary cipher_;
  Platform::SharedLibrary auth_;
};

class RawServerSecurityTest : public ::testing::Test {
 protected:
  // Links the pty under the name ttyS77 in a "dev" folder beside the plug-in folder, so the
  // comPort that Settings names resolves to it; each test gets an unused TCP port.
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(pty_.Link(std::filesystem::path(plugins_.Dir()).parent_path() / "dev", "ttyS77"));
    port_ = TestPeers::UnusedPort();
  }
  // Only tests that called Start have a server to stop.
  void TearDown() override {
    if (server_) server_->Stop(false);
  }

  // Turns on both encryption and authentication; the refusal tests start from these settings and
  // change one field per case.
  CConnectionSettings Settings() const {
    CConnectionSettings s;
    s.name = "srv";
    s.comPort = "ttyS77";
    s.localPort = port_;
    s.maxConnections = 3;
    s.encrypt = true;
    s.cryptDll = "veil.dll";
    s.authenticate = true;
    s.authDll = "vouch.dll";
    s.authPassword = kPassword;
    return s;
  }

  // Both log lines must appear before a client connects, so the listener and the port are known to
  // be up.
  void Start(const CConnectionSettings& settings) {
    server_ = std::make_shared<CServerConnection>(settings);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(log_.WaitFor("srv: Listening on TCP port " + std::to_string(port_) + " started"));
    ASSERT_TRUE(log_.WaitFor("srv: Port ttyS77 successfully opened"));
  }

  PluginFolder plugins_;
  PvxTest::PtyPair pty_;
  PvxTest::CapturedLog log_;
  uint16_t port_ = 0;
  std::shared_ptr<CServerConnection> server_;
};

TEST_F(RawServerSecurityTest, EncodedOnTheWireAndASilentPeerHoldsUpNobody) {
  Start(Settings());
  // Only Stop can end the silent peer's handshake in this test's time.
  server_->GetProtocol()->SetHandshakeTimeout(600000);
  PeerSecurity peer(plugins_);

  // A peer that never starts its handshake: the accept thread must go on serving others.
  const Platform::SocketPtr silent = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(silent);

  // This client is accepted and served while the silent peer's handshake is still pending, which
  // shows that accepting is not blocked.
  const Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client);
  ASSERT_EQ(peer.Authenticate(*client, u"s3cret"), 0);
  const PvxCipherContext context = peer.Begin(*client);
  ASSERT_TRUE(log_.WaitFor("srv: Established connection with 127.0.0.1:" + std::to_string(port_)));

  // 12 bytes of text, 0xff, an embedded NUL and " end" make 18; the explicit length keeps the NUL,
  // which a C-string constructor would cut.
  const std::string plain = std::string("to the port \xff\x00 end", 18);
  const std::string wire = peer.Code(context, plain, true);
  // Differing bytes show the cipher changed the data; the pty then receiving the plain text shows
  // the server decoded it.
  EXPECT_NE(wire, plain);
  ASSERT_TRUE(SocketTestKit::SendText(*client, wire));
  EXPECT_EQ(pty_.Read(plain.size()), plain);

  const std::string fromPort = "from the port";
  ASSERT_TRUE(pty_.Write(fromPort));
  const std::string received = SocketTestKit::ReadUntil(*client, fromPort.size());
  // The reverse path: the server encodes what the port sends, and only the peer's decode gives
  // back the original text.
  EXPECT_NE(received, fromPort);
  EXPECT_EQ(peer.Code(context, received, false), fromPort);
  peer.End(context);

  // Stopping cuts the silent peer's handshake short instead of waiting for its time-out: it gets
  // the server's half of the authentication and then the close.
  server_->Stop(false);
  // Reading with the third argument true goes on until the server closes; at most 12 bytes, the
  // server's share of the authentication, arrive first.
  EXPECT_LE(SocketTestKit::ReadUntil(*silent, 1, true).size(), 12u);
  // Exactly one connection was established: the silent peer never counts as a client.
  EXPECT_EQ(log_.Count("srv: Established connection with"), 1u);
}

TEST_F(RawServerSecurityTest, WrongPasswordIsRefusedAndNothingFlows) {
  Start(Settings());
  PeerSecurity peer(plugins_);
  const Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client);
  EXPECT_NE(peer.Authenticate(*client, u"wrong"), 0);
  ASSERT_TRUE(log_.WaitFor("srv: Error: authentication failed"));
  // The result is ignored because the server may already have closed the socket.
  SocketTestKit::SendText(*client, "not for the port");
  EXPECT_EQ(SocketTestKit::ReadUntil(*client, 1, true), "");  // closed by the server
  EXPECT_EQ(log_.Count("srv: Established connection with"), 0u);
  // A refused client is never added to the protocol's client list.
  EXPECT_EQ(server_->GetProtocol()->GetClientCount(), 0);
  // The password never reaches the log.
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find(kPassword), std::string::npos);
}

// A client whose handshake thread, or the thread that bounds its handshake, cannot be made (the
// thread limit) is turned away with one line; the server runs on and serves the next client.
TEST_F(RawServerSecurityTest, AThreadThatCannotBeMadeTurnsOneClientAwayWithOneLine) {
  Start(Settings());
  const struct Case {
    const char* thread;
    std::string line;
  } cases[] = {
      {"handshake", "srv: Could not attach socket."},
      {"deadline", "srv: " + std::string(Texts::kCannotEncrypt)},
  };
  PeerSecurity peer(plugins_);
  std::vector<Platform::SocketPtr> served;  // kept open: their leaving would add lines
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread);
    // The line count is taken before the failure so the check below can demand exactly one new
    // line.
    const size_t before = log_.Lines().size();
    // Makes the next start of the named thread fail, so only this connection meets the failure.
    Platform::FailNextThreadStart(c.thread);
    const Platform::SocketPtr refused = SocketTestKit::Connect("127.0.0.1", port_);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(log_.WaitFor(c.line));
    EXPECT_EQ(SocketTestKit::ReadUntil(*refused, 1, true), "");  // closed without a byte
    // On a mismatch, the last captured line is printed to show what was added.
    EXPECT_EQ(log_.Lines().size(), before + 1) << log_.Lines().back();

    const Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
    ASSERT_TRUE(client);
    ASSERT_EQ(peer.Authenticate(*client, u"s3cret"), 0);
    const PvxCipherContext context = peer.Begin(*client);
    served.push_back(client);
    // Each round adds one "Established" line, so the wait asks for as many as have been served: 1
    // in the first round, 2 in the second.
    ASSERT_TRUE(log_.WaitFor("srv: Established connection with 127.0.0.1:" + std::to_string(port_),
                             10000, served.size()));
    ASSERT_TRUE(SocketTestKit::SendText(*client, peer.Code(context, "served", true)));
    EXPECT_EQ(pty_.Read(6), "served");
    peer.End(context);
    // Both refused connections left the count untouched, so it equals the number of served
    // clients.
    EXPECT_EQ(server_->GetProtocol()->GetClientCount(), static_cast<int>(served.size()));
  }
}

TEST_F(RawServerSecurityTest, SilentPeerIsDroppedWhenTheHandshakeTimeRunsOut) {
  Start(Settings());
  // A 50 ms bound, against 600000 in the first test, lets the handshake time-out itself drop the
  // silent peer.
  server_->GetProtocol()->SetHandshakeTimeout(50);
  const Platform::SocketPtr silent = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(silent);
  ASSERT_TRUE(log_.WaitFor("srv: Error: authentication failed"));
  EXPECT_LE(SocketTestKit::ReadUntil(*silent, 1, true).size(), 12u);
  EXPECT_EQ(server_->GetProtocol()->GetClientCount(), 0);
}

TEST_F(RawServerSecurityTest, PlugInGoneSinceTheSettingsIsReportedWithItsReasonAndRefusesTheClient) {
  Start(Settings());
  // The rename happens after Start, so constructing the server succeeded; the cipher can then only
  // fail to load when a client is accepted.
  std::filesystem::rename(plugins_.Path("veil.so"), plugins_.Path("veil.so.away"));
  const Platform::SocketPtr client = SocketTestKit::Connect("127.0.0.1", port_);
  ASSERT_TRUE(client);
  ASSERT_TRUE(log_.WaitFor("srv: Could not apply security settings. Client was disconnected."));
  EXPECT_EQ(log_.Count("srv: Error: cannot load the security plug-ins: "), 1u);
  EXPECT_EQ(SocketTestKit::ReadUntil(*client, 1, true), "");  // closed without a byte
  EXPECT_EQ(server_->GetProtocol()->GetClientCount(), 0);
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find(kPassword), std::string::npos);
  // Puts the library back under its own name.
  std::filesystem::rename(plugins_.Path("veil.so.away"), plugins_.Path("veil.so"));
}

// Malformed passwords must fail with the setup code and the incorrect-security message; unloadable
// plug-ins only need to throw, but each logs one loader error.
TEST_F(RawServerSecurityTest, SettingsThatCannotBeCarriedOrLoadedAreRefused) {
  struct Case {
    const char* what;
    void (*change)(CConnectionSettings&);
  };
  const Case incorrect[] = {
      {"empty password", [](CConnectionSettings& s) { s.authPassword.clear(); }},
      {"password with ':'", [](CConnectionSettings& s) { s.authPassword = "a:b"; }},
      {"password with '^'", [](CConnectionSettings& s) { s.authPassword = "a^b"; }},
  };
  for (const Case& c : incorrect) {
    SCOPED_TRACE(c.what);
    CConnectionSettings settings = Settings();
    c.change(settings);
    try {
      CServerConnection refused(settings);
      ADD_FAILURE() << "not refused";
    } catch (const CRunTimeException& e) {
      EXPECT_EQ(e.code, RunTimeCode::kConnectionSetup);
      EXPECT_EQ(e.wideMessage, kIncorrectSecurity);
    }
  }
  const Case unloadable[] = {
      {"missing cipher", [](CConnectionSettings& s) { s.cryptDll = "absent.dll"; }},
      {"cipher lacking an export", [](CConnectionSettings& s) { s.cryptDll = "veil_noexport"; }},
      {"path as a name", [](CConnectionSettings& s) { s.authDll = "../plugins/vouch.so"; }},
  };
  for (const Case& c : unloadable) {
    SCOPED_TRACE(c.what);
    CConnectionSettings settings = Settings();
    c.change(settings);
    EXPECT_THROW(CServerConnection refused(settings), CRunTimeException);
  }
  // One loader error line per unloadable case, three in all; the password cases add none.
  EXPECT_EQ(log_.Count("Error: cannot load the security plug-ins"), 3u);
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find(kPassword), std::string::npos);
}

}  // namespace
