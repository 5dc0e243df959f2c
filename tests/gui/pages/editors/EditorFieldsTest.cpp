// The editors' field mapping on the fake document: a record shown by a refresh cycle reads back
// unchanged for every field of each kind, with the units, limits and select walks on the way.
#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "gui/pages/Verification.h"

namespace Gui {
namespace {

using namespace EditorTesting;

// A record with every field away from its default, as each kind keeps them.
CConnectionSettings Unusual(EConnectionType kind) {
  CConnectionSettings r;
  r.name = "Lab bench";
  r.comPort = "COM7";
  r.strictBaudrate = true;
  r.baudRate = 115200;
  r.dataBits = 7;
  r.flowControl = 1;
  r.parity = 2;
  r.stopBits = 1;
  r.sendModes = {{1, 30}, {3, 64}, {4, 13}};
  r.linesConnected = {false, true, false};
  // The empty host in the third row must survive the round trip along with its port.
  if (kind == EConnectionType::Udp) {  // no access modes on the UDP page: they keep their defaults
    r.hasLocalPort = true;
    r.localPort = 6100;
    r.hosts = {{"10.0.0.1", 6001}, {"fe80::1", 6002}, {"", 6003}};
    return r;
  }
  // From here on, the fields exist only on the TCP pages. The Server record carries them, and the
  // Client record adds its own after the next early return.
  r.writeAccess = 1;
  r.readAccess = 3;
  r.portBuffer = true;
  // 512 KiB. The buffer-size box shows it as 512, because the page works in KiB, as the
  // buffer-size cases in UnitsLimitsAndSelects show.
  r.portBufferMax = 512 * 1024;
  r.nagleDisabled = true;
  r.portOpenCondition = true;
  r.linesDisconnected = {true, false, true};
  r.telnetLines = {false, false, true};
  r.isRaw = false;
  r.telnetDynamic = false;
  r.telnetPaired = false;
  r.encrypt = true;
  r.authenticate = true;
  r.authPassword = "s3cret";
  r.keepAlive = true;
  // Times are kept in milliseconds while the page shows whole seconds, so 12000 appears as 12.
  r.keepAliveTime = 12000;
  r.keepAliveInterval = 3000;
  r.inactivityBreak = true;
  r.inactivityTimeout = 60000;
  if (kind == EConnectionType::Server) {
    r.localPort = 6200;
    r.maxConnections = 7;
    return r;
  }
  r.reconnect = false;
  r.reconnectTimeout = 750;
  r.useProxy = true;
  r.proxyType = EProxyType::Socks5;
  r.proxyHost = "proxy.lan";
  r.proxyPort = 1080;
  r.proxyDns = true;
  r.proxyAuth = true;
  r.proxyUser = "me";
  r.proxyPassword = "pw";
  r.hosts = {{"10.0.0.1", 5001}, {"10.0.0.2", 5002}};
  r.isRaw = true;  // Telnet keeps only the first host
  return r;
}

// Shows an unusual record of the editor's own kind. Then it checks that the change status is still
// 0, that two fields appear as the page shows them, and that reading the page gives a record equal
// to the one shown.
template <class T>
void RoundTrip() {
  Editor<T> e;
  const CConnectionSettings shown = Unusual(Editor<T>::kind());
  e.Edit(shown);
  EXPECT_EQ("0", e.doc.Status());
  EXPECT_EQ(shown.name, e.doc.Value("connectionName"));
  EXPECT_EQ(shown.comPort, e.doc.Value("id_19"));
  EXPECT_EQ(shown, e.Read());
}

TEST(EditorFieldsTest, ClientRecordPageRecord) { RoundTrip<CClientConnDlg>(); }
TEST(EditorFieldsTest, ServerRecordPageRecord) { RoundTrip<CServerConnDlg>(); }
TEST(EditorFieldsTest, UdpRecordPageRecord) { RoundTrip<CUdpConnDlg>(); }

TEST(EditorFieldsTest, DefaultRecordsReadBackFromANewPage) {
  Editor<CClientConnDlg> client;
  // Refresh without Edit shows a new page, and the page fills in its own defaults.
  client.Refresh();
  CConnectionSettings expected;
  expected.name = "Client COM1";
  expected.comPort = "COM1";
  expected.isVirtual = true;  // no real COM1 here: the box is ticked and locked
  expected.hosts = {{"localhost", 5001}};
  EXPECT_EQ(expected, client.Read());
  // The lock comes from the optional third argument of the check-box script call, which the fake
  // document records.
  EXPECT_TRUE(client.doc.locked.at("isVirtualPort"));
  DocBatch b;
  // The heading is element text, not an input value, so it is read through a batch.
  const auto label = b.GetText(b.ById("label_conn"));
  EXPECT_EQ("Create new Client connection", client.doc.Run(b).TextAt(label));
}

TEST(EditorFieldsTest, UnitsLimitsAndSelects) {
  Editor<CClientConnDlg> e;
  CConnectionSettings shown = Unusual(EConnectionType::Client);
  // Each value takes a different fallback: 1500 ms is not a whole number of seconds, 230400 is not
  // a baud option, and 9 is not a data-bits option.
  shown.keepAliveTime = 1500;
  shown.baudRate = 230400;
  shown.dataBits = 9;
  e.Edit(shown);
  // 1500 ms shows as 1, with the seconds cut down to a whole number.
  EXPECT_EQ("1", e.doc.Value("id_4"));
  EXPECT_EQ("230400", e.doc.Value("baudrate"));  // no option has it: the number is shown
  EXPECT_EQ("5", e.doc.Value("dataBits"));       // nothing new: the box keeps the text it had
  CConnectionSettings r = e.Read();
  EXPECT_EQ(1500, r.keepAliveTime);  // an unchanged field keeps the exact time
  EXPECT_EQ(230400, r.baudRate);

  struct Case {
    const char* field;
    const char* typed;
    std::function<int64_t(const CConnectionSettings&)> read;
    int64_t expected;
  };
  // Each case types one value, reads the whole page and checks one field. 2147484 s is 2147484000
  // ms, which is above INT32_MAX, so the time is held at INT32_MAX. Buffer sizes are in KiB and
  // capped at 1024, so 2048 and 4194304 both give 1048576 bytes, and -4 gives 0. The inactivity
  // time keeps its sign.
  const Case cases[] = {
      {"id_4", "2", [](auto& x) { return x.keepAliveTime; }, 2000},
      {"id_5", "3", [](auto& x) { return x.keepAliveInterval; }, 3000},
      {"id_4", "2147484", [](auto& x) { return x.keepAliveTime; }, INT32_MAX},  // no 32-bit overflow
      {"break_activity_timeout", "-5", [](auto& x) { return x.inactivityTimeout; }, -5000},
      {"buffer-size", "2048", [](auto& x) { return x.portBufferMax; }, 1048576},
      {"buffer-size", "4194304", [](auto& x) { return x.portBufferMax; }, 1048576},
      {"buffer-size", "-4", [](auto& x) { return x.portBufferMax; }, 0},
      {"buffer-size", "1024", [](auto& x) { return x.portBufferMax; }, 1048576},
      {"retryConnectEvery", "1500", [](auto& x) { return x.reconnectTimeout; }, 1500},
  };
  // The old text is put back after each case, so no case leaks into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.typed);
    const std::string before = e.doc.Value(c.field);
    e.doc.Type(c.field, c.typed);
    EXPECT_EQ(c.expected, c.read(e.Read()));
    e.doc.Type(c.field, before);
  }
  // A zero size both clears the byte count and turns the buffer off.
  e.doc.Type("buffer-size", "0");
  r = e.Read();
  EXPECT_EQ(0, r.portBufferMax);
  EXPECT_FALSE(r.portBuffer);
}

TEST(EditorFieldsTest, NameCutAtOneHundredCharacters) {
  Editor<CClientConnDlg> e;
  e.Refresh();
  // At most 100 bytes of the name are kept, and the box itself is trimmed to match.
  e.doc.Type("connectionName", std::string(150, 'n'));
  EXPECT_EQ(std::string(100, 'n'), e.Read().name);
  EXPECT_EQ(std::string(100, 'n'), e.doc.Value("connectionName"));
  // Never half a character.
  e.doc.Type("connectionName", std::string(99, 'n') + "\xC3\xA9" + "tail");
  // 99 single bytes plus a two-byte sequence would need 101 bytes, so the cut falls before the
  // sequence and the tail goes with it.
  EXPECT_EQ(std::string(99, 'n'), e.Read().name);
}

TEST(EditorFieldsTest, ProxyAndPacketFieldsReadOnlyWhenTicked) {
  Editor<CClientConnDlg> e;
  e.Refresh();
  // The proxy box id_21 stays unticked, so its user, password and port must all be ignored.
  e.doc.Type("id_28", "user");
  e.doc.Type("id_29", "pass");
  e.doc.Type("id_25", "99999");  // unused proxy: the port is not taken, nor cut
  e.doc.Tick("options_send_out", true);
  e.doc.Type("options_send_out_param", "64");
  // This option's box stays unticked, so its non-numeric parameter must be neither parsed nor
  // rejected.
  e.doc.Type("options_add_pause_param", "not read");
  CConnectionSettings r = e.Read();
  EXPECT_EQ(EProxyType::None, r.proxyType);
  EXPECT_EQ("", r.proxyUser);
  EXPECT_EQ("", r.proxyPassword);
  // 3128 is the port box's initial text, which stays in the record because 99999 was not read.
  EXPECT_EQ(3128, r.proxyPort);
  // Only the third send option is ticked, and the test expects it as mode 3 with parameter 64.
  EXPECT_EQ((std::vector<CSendMode>{{3, 64}}), r.sendModes);

  // Ticking the proxy makes the same 99999 count, so reading must now reject it.
  e.doc.Tick("id_21", true);
  try {
    e.Read();
    ADD_FAILURE() << "a proxy port above 65535 was taken";
  } catch (const Verification::CVerifyException& x) {
    EXPECT_EQ(Verification::kNetworkPort, x.message);
  }
}

TEST(EditorFieldsTest, UdpReceivePortFollowsTheFirstHostOnANewPage) {
  Editor<CUdpConnDlg> e;
  e.Refresh();
  // A new UDP page shows 5001 both as the receive port and in the first host row.
  EXPECT_EQ("5001", e.doc.Value("udp_income_port"));
  EXPECT_EQ("5001", e.doc.Value("port_id_0"));
  EXPECT_EQ("localhost", e.doc.Value("host_id_0"));
  CConnectionSettings edited;
  edited.name = "U";
  edited.comPort = "COM2";
  // With one host at 4000 and no separate local port, the receive port box shows the host's port.
  edited.hosts = {{"h", 4000}};
  Editor<CUdpConnDlg> shown;
  shown.Edit(edited);
  EXPECT_EQ("4000", shown.doc.Value("udp_income_port"));
  // 70000 is above 65535, the highest network port.
  shown.doc.Type("udp_income_port", "70000");
  try {
    shown.Read();
    ADD_FAILURE() << "a receive port above 65535 was taken";
  } catch (const Verification::CVerifyException& x) {
    EXPECT_EQ(Verification::kNetworkPort, x.message);
  }
}

}  // namespace
}  // namespace Gui
