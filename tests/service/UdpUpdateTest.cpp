// The manager with real UDP connections on a virtual port: an update whose new connection cannot
// bind, and whose undo cannot bind the old port either, leaves the connection listed with its old
// settings and the application's virtual port in place; a DELETE then removes that port.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "connections/ConnectionElement.h"
#include "engine/connection/ConnectionFactory.h"
#include "platform/KeyStore.h"
#include "platform/Socket.h"
#include "service/Manager.h"
#include "support/CapturedLog.h"
#include "support/TempFolder.h"

namespace {

// A UDP socket bound on every IPv4 address to `port` (0: any free one); the port it holds.
struct HeldUdpPort {
  explicit HeldUdpPort(uint16_t port) : sockets(Platform::ListenAll(Platform::IpSocketKind::Udp, port, 1)) {}
  uint16_t Port() const { return sockets.v4 ? Platform::LocalAddress(*sockets.v4).Port() : 0; }
  Platform::ListenSockets sockets;
};

CConnectionSettings Udp(uint16_t localPort, uint16_t peerPort) {
  CConnectionSettings s;
  s.name = "udp";
  s.comPort = "COM43";
  s.isVirtual = true;
  s.isRaw = true;
  s.hasLocalPort = true;
  s.localPort = localPort;
  s.hosts = {{"127.0.0.1", peerPort}};
  return s;
}

std::string Request(const std::string& type, const CConnectionSettings& s) {
  auto b = Common::CCommandBuilder::Create(type);
  if (type == "UPDATE") b->SetAttribute("applyto", "udp");
  GUIConnections::AddConnection(*b, EConnectionType::Udp, s);
  return b->GetText();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class UdpUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.UseForLocations();
    auto store = std::make_shared<Platform::CKeyStore>(temp_ / "registry");
    SManagerConfig config;
    // The old settings' connection made again for the undo finds its port taken meanwhile.
    config.factory = [this, made = DefaultConnectionFactory()](const CConnectionSettings& s,
                                                              EConnectionType kind) {
      if (++creations_ == 3) takenAtUndo_ = std::make_unique<HeldUdpPort>(s.localPort);
      return made(s, kind);
    };
    config.store = store;
    config.options = Common::Ptr<CServiceOptions>(new CServiceOptions(store));
    config.controlPath = temp_ / "run/PVX_PIPE6";
    config.updateCounterPath = temp_ / "run/update-seq";
    config.loadPause = std::chrono::milliseconds(0);
    config.probeLocalPort = [](const SLocalPort&) { return std::string(); };  // taken at the start
    manager_ = std::make_unique<CManager>(std::move(config));
  }

  void TearDown() override { manager_->Stop(); }

  std::string Send(const std::string& text, std::string* what = nullptr) {
    auto parser = Common::CCommandParser::Parse(manager_->ProcessCommand(text));
    if (!parser) return "<unparsable>";
    if (what) *what = parser->GetCurrentNode().child_value("what");
    return parser->GetType();
  }

  PvxTest::CapturedLog log_;
  PvxTest::TempFolder temp_;
  int creations_ = 0;
  std::unique_ptr<HeldUdpPort> takenAtUndo_;
  std::unique_ptr<CManager> manager_;
};

TEST_F(UdpUpdate, DeleteAfterAnUndoThatCouldNotStartRemovesTheVirtualPort) {
  const HeldUdpPort peer(0);
  uint16_t oldPort = 0;
  {
    const HeldUdpPort picked(0);  // a free port, let go for the connection
    oldPort = picked.Port();
  }
  const HeldUdpPort newPort(0);  // the new settings' port, which another program holds
  ASSERT_NE(oldPort, 0);
  ASSERT_NE(newPort.Port(), 0);
  const std::string link = temp_ / "vport/COM43";

  ASSERT_EQ(Send(Request("ADD", Udp(oldPort, peer.Port()))), "SUCCESS");
  for (int i = 0; i < 500 && !Exists(link); ++i) ::usleep(10000);
  ASSERT_TRUE(Exists(link));

  std::string what;
  EXPECT_EQ(Send(Request("UPDATE", Udp(newPort.Port(), peer.Port())), &what), "ERROR");
  EXPECT_NE(what.find("Address already in use"), std::string::npos) << what;
  ASSERT_NE(takenAtUndo_, nullptr);
  EXPECT_EQ(creations_, 3);
  EXPECT_EQ(log_.Count("could not be started again"), 1u);
  // The connection is listed with its old settings; an application keeps its virtual port.
  const std::string list =
      manager_->ProcessCommand("<proto version=\"6.0\"><operation type=\"GETLIST\"/></proto>");
  EXPECT_NE(list.find("port=\"" + std::to_string(oldPort) + "\""), std::string::npos) << list;
  EXPECT_TRUE(Exists(link));

  EXPECT_EQ(Send("<proto version=\"6.0\"><operation type=\"DELETE\"><connection><name>udp</name>"
                 "</connection></operation></proto>"),
            "SUCCESS");
  EXPECT_FALSE(Exists(link)) << "the virtual port outlived its connection";
}

}  // namespace
