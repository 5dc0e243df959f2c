// Telnet client connections made by the factory: the first host only, the offers before the port
// data cached while the host was away; and, on a virtual port held by a pyserial application,
// against pyserial's RFC 2217 port manager and ser2net's RFC 2217 accepter, each serving a pty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "../ConnectionTestKit.h"
#include "../SocketTestKit.h"
#include "TelnetLoopback.h"
#include "engine/connection/ClientConnection.h"
#include "engine/connection/ConnectionFactory.h"
#include "engine/telnet/TelnetClient.h"
#include "support/PtyPair.h"
#include "support/TempFolder.h"

namespace {

using ConnectionTestKit::Eventually;
using ConnectionTestKit::HostListener;
using namespace std::string_literals;

// The same bytes as the application script's: runs of 255 and bytes that look like Telnet.
Bytes Payload() {
  Bytes out;
  for (int i = 0; i < 30; ++i) {
    for (const int b : {255, 255, 255, 0, 255, 250, 44, 1, 255, 240, 255, 251, 13, 10, 97}) {
      out.push_back(static_cast<uint8_t>(b));
    }
  }
  return out;
}

// The application on the virtual port: opens it, then sets 19200 baud; then, for each round, waits
// for "go" from the device, writes the payload, expects it back and says "ok". Exits 0 when all
// rounds held. The rate is set after the open because pyserial empties the input at the end of
// its open: a "go" sent once the device has the rate can then no longer be emptied away.
const char* const kApplication = R"PY(
import sys, serial
s = serial.Serial(sys.argv[1], timeout=20)
s.baudrate = 19200
payload = bytes([255, 255, 255, 0, 255, 250, 44, 1, 255, 240, 255, 251, 13, 10, 97]) * 30
for _ in range(int(sys.argv[2])):
    if s.read(2) != b'go': sys.exit('no go')
    s.write(payload)
    got = s.read(len(payload))
    if got != payload: sys.exit('differs: %r' % got[:30])
    s.write(b'ok')
s.close()
)PY";

// An RFC 2217 server made of pyserial's port manager: one client on 127.0.0.1:argv[1], the pty
// argv[2] as its serial port (which has no modem lines: line changes are taken and ignored).
const char* const kPortManager = R"PY(
import os, select, socket, sys, serial, serial.rfc2217

class Device(serial.Serial):
    def _update_dtr_state(self): pass
    def _update_rts_state(self): pass
    def _update_break_state(self): pass
    cts = dsr = ri = cd = property(lambda self: False)

class Link:
    def __init__(self, sock): self.sock = sock
    def write(self, data): self.sock.sendall(data)

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', int(sys.argv[1])))
listener.listen(1)
conn, _ = listener.accept()
dev = Device(sys.argv[2], timeout=0)
manager = serial.rfc2217.PortManager(dev, Link(conn))
while True:
    ready, _, _ = select.select([conn, dev.fileno()], [], [], 60)
    if not ready: break
    if conn in ready:
        data = conn.recv(4096)
        if not data: break
        dev.write(b''.join(manager.filter(data)))
    if dev.fileno() in ready:
        data = os.read(dev.fileno(), 4096)
        if data: conn.sendall(b''.join(manager.escape(data)))
)PY";

class TelnetClientTest : public ::testing::Test {
 protected:
  void SetUp() override { temp_.UseForLocations(); }
  void TearDown() override {
    if (client_) client_->Stop(false);
  }

  CConnectionSettings Settings(std::vector<uint16_t> hostPorts) const {
    CConnectionSettings s;
    s.name = "tcl";
    s.isRaw = false;
    s.comPort = "COM5";
    s.isVirtual = true;
    s.reconnectTimeout = 20;  // retries come quickly in tests
    for (const uint16_t port : hostPorts) s.hosts.push_back({"127.0.0.1", port});
    return s;
  }

  void Start(const CConnectionSettings& settings) {
    client_ = std::dynamic_pointer_cast<CClientConnection>(
        DefaultConnectionFactory()(settings, EConnectionType::Client));
    ASSERT_TRUE(client_);
    ASSERT_TRUE(dynamic_cast<CTelnetClient*>(client_->GetProtocol().get()));
    ASSERT_TRUE(client_->Start());
  }

  pugi::xml_document Status() const {
    pugi::xml_document doc;
    client_->WriteStatus(doc.append_child("connection"));
    return doc;
  }

  // The application on the virtual port COM5, for `rounds` rounds of Round().
  std::unique_ptr<loopback::Child> RunApplication(int rounds) {
    EXPECT_TRUE(log_.WaitFor("tcl: Virtual port COM5 created"));
    return std::make_unique<loopback::Child>(std::vector<std::string>{
        "/usr/bin/python3", "-c", kApplication, temp_ / "vport/COM5", std::to_string(rounds)});
  }

  // The application's rate reaches the device behind the server; then the payload passes both
  // ways byte-exact, the application's "ok" closing the round.
  void Round() {
    ASSERT_TRUE(Eventually([&] { return device_.Speed() == speed_t{B19200}; })) << device_.Speed();
    ASSERT_EQ(write(device_.master, "go", 2), 2);
    const Bytes payload = Payload();
    EXPECT_EQ(Show(device_.Read(payload.size(), Deadline())), Show(payload));
    ASSERT_EQ(write(device_.master, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    EXPECT_EQ(Show(device_.Read(2, Deadline())), "111 107");
  }

  static loopback::Clock::time_point Deadline() {
    return loopback::Clock::now() + std::chrono::seconds(20);
  }

  PvxTest::TempFolder temp_;
  ConnectionTestKit::LogLines log_;
  loopback::Pty device_;  // the device behind the remote server
  std::shared_ptr<CClientConnection> client_;
};

TEST_F(TelnetClientTest, OnlyTheFirstHostGetsTheOffersThenThePortDataCachedWhileItWasAway) {
  PvxTest::PtyPair port;
  ASSERT_TRUE(port.Ok());
  ASSERT_TRUE(port.Link(temp_ / "dev", "ttyS70"));
  HostListener first;
  HostListener second;
  ASSERT_TRUE(second.Listen());
  CConnectionSettings settings = Settings({first.Port(), second.Port()});
  settings.comPort = "ttyS70";
  settings.isVirtual = false;
  settings.portBuffer = true;
  settings.portBufferMax = 1000;
  Start(settings);
  ASSERT_TRUE(log_.WaitFor("tcl: Port ttyS70 successfully opened with settings 9600,N,8,1"));

  const auto taken = [&] {
    return Status().child("connection").child("status").child("stat").attribute("sent").as_llong();
  };
  ASSERT_TRUE(port.Write("\xff" "early"));
  ASSERT_TRUE(Eventually([&] { return taken() >= 6; }));
  ASSERT_TRUE(first.Listen());
  const Platform::SocketPtr peer = first.Accept();
  ASSERT_TRUE(peer);
  // WILL and DO binary, WILL and DO COM-PORT-OPTION, then the cached bytes escaped, exactly once.
  const std::string expected = "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x2c\xff\xfd\x2c\xff\xff" "early"s;
  const std::string got = SocketTestKit::ReadUntil(*peer, expected.size());
  EXPECT_EQ(Show(Bytes(got.begin(), got.end())), Show(Bytes(expected.begin(), expected.end())));

  // What the host sends is unescaped on the way to the port.
  const std::string reply = "\xff\xff" "hi";
  ASSERT_EQ(Platform::SendAll(*peer, reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), 5000).sent,
            reply.size());
  EXPECT_EQ(port.Read(3), "\xff" "hi");

  const pugi::xml_document status = Status();
  const pugi::xml_node host = status.child("connection").child("status").child("remotehost");
  EXPECT_EQ(host.attribute("port").as_int(), first.Port());
  EXPECT_FALSE(host.next_sibling("remotehost"));
}

TEST_F(TelnetClientTest, PyserialsPortManagerTakesTheApplicationsRateAndCarriesDataByteExact) {
  const uint16_t tcp = loopback::FreePort();
  loopback::Child server({"/usr/bin/python3", "-c", kPortManager, std::to_string(tcp), device_.slave});
  ASSERT_TRUE(server.Started());
  Start(Settings({tcp}));
  const auto app = RunApplication(1);
  ASSERT_TRUE(app->Started());
  Round();
  EXPECT_EQ(app->Wait(), 0);
}

TEST_F(TelnetClientTest, Ser2netTakesTheApplicationsRateAgainAfterItRestarts) {
  const uint16_t tcp = loopback::FreePort();
  const std::string conf = temp_ / "ser2net.yaml";
  std::ofstream(conf) << "connection: &c1\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << tcp
                      << "\n  connector: serialdev," << device_.slave << ",9600n81,local\n";
  const std::vector<std::string> ser2net = {"/usr/sbin/ser2net", "-n", "-d", "-c", conf, "-P",
                                            temp_ / "ser2net.pid"};
  auto server = std::make_unique<loopback::Child>(ser2net);
  ASSERT_TRUE(server->Started());
  Start(Settings({tcp}));
  const auto app = RunApplication(2);
  Round();
  const std::string established = "tcl: Established connection with 127.0.0.1:" + std::to_string(tcp);
  ASSERT_TRUE(log_.WaitFor(established));

  server->Kill();
  server->Wait();
  device_.SetSpeed(B2400);  // only settings sent anew can bring the rate back
  server = std::make_unique<loopback::Child>(ser2net);
  ASSERT_TRUE(log_.WaitFor(established, 2));
  SCOPED_TRACE("after the restart");
  Round();
  EXPECT_EQ(app->Wait(), 0);
}

// An application writes, the port reads the bytes, then the application sets a new rate: the rate
// goes to the host behind those bytes, also while packet forming holds them (whole blocks of 1000
// bytes; three were read).
TEST_F(TelnetClientTest, AnApplicationsRateChangeGoesBehindTheBytesPacketFormingHeld) {
  HostListener host;
  ASSERT_TRUE(host.Listen());
  CConnectionSettings settings = Settings({host.Port()});
  settings.sendModes = {{3, 1000}};
  Start(settings);
  ASSERT_TRUE(log_.WaitFor("tcl: Virtual port COM5 created"));
  const std::string path = temp_ / "vport/COM5";
  const int app = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(app, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(app, &t), 0);
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);

  const Platform::SocketPtr peer = host.Accept();
  ASSERT_TRUE(peer);
  const std::string doComPort = "\xff\xfd\x2c";
  ASSERT_TRUE(SocketTestKit::SendText(*peer, doComPort));
  const auto* protocol = dynamic_cast<CTelnetClient*>(client_->GetProtocol().get());
  ASSERT_TRUE(Eventually([&] { return protocol->Session().ComPortEnabled(); }));

  ASSERT_EQ(write(app, "abc", 3), 3);
  // The port has read them (and packet forming holds them) before the application goes on.
  ASSERT_TRUE(Eventually([&] {
    return Status().child("connection").child("status").child("stat").attribute("sent").as_llong() >= 3;
  }));
  cfsetspeed(&t, B19200);
  ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
  // SET-BAUDRATE 19200 (0x4B00), as a client sends it.
  const std::string setRate = "\xff\xfa\x2c\x01\x00\x00\x4b\x00\xff\xf0"s;
  std::string got;
  const auto deadline = Deadline();
  while (got.find(setRate) == std::string::npos && loopback::WaitReadable(peer->Fd(), deadline)) {
    char buffer[4096];
    const ssize_t n = recv(peer->Fd(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  close(app);
  const size_t rate = got.find(setRate);
  ASSERT_NE(rate, std::string::npos) << Show(Bytes(got.begin(), got.end()));
  EXPECT_NE(got.substr(0, rate).find("abc"), std::string::npos) << Show(Bytes(got.begin(), got.end()));
}

}  // namespace
