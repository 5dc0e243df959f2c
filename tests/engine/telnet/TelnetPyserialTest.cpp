// pyserial's RFC 2217 client against a server-role Telnet session on loopback, with a fake port.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <string>

#include "engine/telnet/TelnetSession.h"
#include "TelnetLoopback.h"
#include "TelnetTestPeers.h"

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

class ServerOnLoopback : public ::testing::Test {
 protected:
  FakeTelnetPort port;

  // Serves one pyserial client with a server session: the port echoes its data and turns all
  // four input lines on when it reads "LINES". Returns the script's exit status.
  int Serve(const char* script, const CTelnetFlags& flags) {
    const auto deadline = loopback::Clock::now() + std::chrono::seconds(30);
    loopback::Listener listener;
    loopback::Child peer({"/usr/bin/python3", "-c", script, std::to_string(listener.port)});
    if (listener.fd < 0 || !peer.Started()) return -1;
    const int fd = loopback::Accept(listener.fd, deadline);
    if (fd >= 0) {
      loopback::SocketLink link(fd);
      CTelnetSession session(ETelnetRole::kServer, port, link);
      session.SetFlags(flags);
      session.Start();
      std::string seen;
      loopback::Pump(fd, session, deadline, [&](std::span<const uint8_t>) {
        if (port.data.empty()) return false;
        const Bytes echo = std::move(port.data);
        port.data.clear();
        session.SendData(echo);
        seen.append(echo.begin(), echo.end());
        if (seen.find("LINES") != std::string::npos) {
          seen.clear();
          port.modem = 0xF0;
          session.OnModemStatus(0xF0);
        }
        return false;
      });
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
    return peer.Wait();
  }
};

TEST_F(ServerOnLoopback, PyserialOpensSetsTheLinesAndMovesDataByteExact) {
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
  flags.dynamic = false;
  ASSERT_EQ(Serve(kRefusedChange, flags), 0);
  EXPECT_EQ(port.baud, 9600u);
  for (const std::string& entry : port.log) EXPECT_NE(entry.rfind("baud", 0), 0u) << entry;
}

}  // namespace
