// A client-role Telnet session against ser2net's RFC 2217 accepter and pyserial's example server,
// on loopback, with a fake port on our side.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TelnetLoopback.h"
#include "TelnetTestPeers.h"

namespace {

using loopback::Clock;

// Data with runs of 255 and bytes that look like Telnet commands.
Bytes Payload() {
  Bytes out;
  for (int i = 0; i < 30; ++i) {
    for (const int b : {255, 255, 255, 0, 255, 250, 44, 1, 255, 240, 255, 251, 13, 10, 97}) out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "pvx-telnet-XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ClientOnLoopback : public ::testing::Test {
 protected:
  FakeTelnetPort port;  // a virtual port: the application's settings go to the server
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);

  void SetUp() override { port.real = false; }
};

TEST_F(ClientOnLoopback, Ser2netTakesTheApplicationsSettingsAndCarriesDataByteExact) {
  loopback::Pty pty;
  TempDir dir;
  ASSERT_FALSE(pty.slave.empty());
  ASSERT_FALSE(dir.path().empty());
  const uint16_t tcp = loopback::FreePort();
  const std::string conf = dir.path() + "/ser2net.yaml";
  std::ofstream(conf) << "connection: &c1\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << tcp
                      << "\n  connector: serialdev," << pty.slave << ",9600n81,local\n";
  loopback::Child ser2net({"/usr/sbin/ser2net", "-n", "-d", "-c", conf, "-P", dir.path() + "/pid"});
  ASSERT_TRUE(ser2net.Started());
  const int fd = loopback::Connect(tcp, deadline);
  ASSERT_GE(fd, 0);
  loopback::SocketLink link(fd);
  CTelnetSession client(ETelnetRole::kClient, port, link);
  ASSERT_TRUE(client.Start());

  // The opening settings are answered; then the application's new rate reaches the device.
  Bytes received;
  const auto until = [&](const Bytes& answer) {
    return loopback::Pump(fd, client, deadline, [&](std::span<const uint8_t> block) {
      received.insert(received.end(), block.begin(), block.end());
      return Contains(received, answer);
    });
  };
  ASSERT_TRUE(until(Sb({101, 0, 0, 37, 128})));
  EXPECT_TRUE(client.ComPortEnabled());
  EXPECT_EQ(client.PeerSignature().rfind("ser2net", 0), 0u);
  client.OnBaudRateChanged(19200);
  ASSERT_TRUE(until(Sb({101, 0, 0, 75, 0})));
  EXPECT_EQ(pty.Speed(), speed_t{B19200});

  const Bytes payload = Payload();
  ASSERT_TRUE(client.SendData(payload));
  EXPECT_EQ(Show(pty.Read(payload.size(), deadline)), Show(payload));
  ASSERT_EQ(write(pty.master, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
  loopback::Pump(fd, client, deadline, [&](std::span<const uint8_t>) { return port.data.size() >= payload.size(); });
  EXPECT_EQ(Show(port.data), Show(payload));
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

TEST_F(ClientOnLoopback, PyserialsExampleServerOnLoopTakesSettingsEchoesDataAndItsLinesFollow) {
  const uint16_t tcp = loopback::FreePort();
  // The example listens on every interface; bind is narrowed to loopback before it runs.
  const std::string run =
      "import runpy, socket, sys\n"
      "bind = socket.socket.bind\n"
      "socket.socket.bind = lambda s, a: bind(s, ('127.0.0.1', a[1]))\n"
      "sys.argv = ['rfc2217_server.py', '-p', sys.argv[1], 'loop://']\n"
      "runpy.run_path('/usr/share/doc/python3-serial/examples/rfc2217_server.py', run_name='__main__')\n";
  loopback::Child server({"/usr/bin/python3", "-c", run, std::to_string(tcp)});
  ASSERT_TRUE(server.Started());
  const int fd = loopback::Connect(tcp, deadline);
  ASSERT_GE(fd, 0);
  loopback::SocketLink link(fd);
  port.baud = 57600;
  port.modem = 0x00;  // the application's DTR and RTS off
  CTelnetSession client(ETelnetRole::kClient, port, link);
  ASSERT_TRUE(client.Start());

  Bytes received;
  ASSERT_TRUE(loopback::Pump(fd, client, deadline, [&](std::span<const uint8_t> block) {
    received.insert(received.end(), block.begin(), block.end());
    return Contains(received, Sb({101, 0, 0, 225, 0})) && Contains(received, Sb({102, 8}));
  }));

  // loop:// sends back what it gets.
  const Bytes payload = Payload();
  ASSERT_TRUE(client.SendData(payload));
  loopback::Pump(fd, client, deadline, [&](std::span<const uint8_t>) { return port.data.size() >= payload.size(); });
  EXPECT_EQ(Show(port.data), Show(payload));

  // loop:// shows its RTS as CTS and its DTR as DSR: our lines go round and come back, off first
  // (as the client sent them when the option came on), then on.
  ASSERT_TRUE(port.rts && port.dtr);
  ASSERT_TRUE(loopback::Pump(fd, client, deadline, [&](std::span<const uint8_t>) { return !port.rts && !port.dtr; }));
  client.OnModemStatus(0x30);
  port.modem = 0x30;
  ASSERT_TRUE(loopback::Pump(fd, client, deadline, [&](std::span<const uint8_t>) { return port.rts && port.dtr; }));
  EXPECT_TRUE(port.dcd);  // loop:// has carrier
  shutdown(fd, SHUT_RDWR);
  close(fd);
  server.Kill();
}

}  // namespace
