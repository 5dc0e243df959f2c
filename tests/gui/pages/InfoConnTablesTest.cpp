// The information page's state picture, network and remote-hosts tables, and active times.
#include <gtest/gtest.h>

#include "Common/DateText.h"
#include "ListPagesTestSupport.h"
#include "gui/pages/InfoConnTables.h"

namespace Gui {
namespace {

using namespace Testing;
using namespace std::chrono_literals;
using GUIConnections::SRemoteHostReport;
using GUIConnections::SStatusReport;

// Each case reads a status report into a COM1 connection of one kind, then checks the picture's
// class list and the port html.
TEST(InfoConnTablesTest, StatePicture) {
  struct Case {
    const char* what;
    EConnectionType kind;
    bool isVirtual;
    bool portOpenCondition;
    SStatusReport report;
    std::string cls;
    std::string port;
  };
  // Builds a report carrying only the port state, the server state and the hosts.
  auto status = [](int portState, int serverState, std::vector<SRemoteHostReport> hosts = {}) {
    SStatusReport r;
    r.portState = portState;
    r.serverState = serverState;
    r.hosts = std::move(hosts);
    return r;
  };
  // The two hosts differ only in the third field: `up` counts as connected, `down` does not.
  const SRemoteHostReport up{"h", 1, 1, 0, 0, {}};
  const SRemoteHostReport down{"h", 1, 0, 0, 0, {}};
  // A virtual port leaves out the real class and a real port adds it. Server state 3 gives
  // server_full; state 2 gives server_wait, or server_connected once a host is up. Port state 3
  // adds error and drops the state text. A client follows its hosts, and with the open condition a
  // down host reads as disconnected instead of waiting. UDP port state 1 gives
  // connected_connected, and 0 adds error.
  const std::vector<Case> cases = {
      {"server full", EConnectionType::Server, true, false, status(2, 3), "infographics server_full",
       "COM1 [Virtual], Server is full"},
      {"server listening alone", EConnectionType::Server, false, false, status(2, 2),
       "infographics real server_wait", "COM1 [Real], Server is listening"},
      {"server listening with a client", EConnectionType::Server, false, false, status(2, 2, {up}),
       "infographics real server_connected", "COM1 [Real], Server is listening"},
      {"server waiting, port closed", EConnectionType::Server, false, false, status(3, 0),
       "infographics error server_disconnected", "COM1 [Real]"},
      {"client waiting", EConnectionType::Client, false, false, status(2, 4, {down}), "infographics real client_wait",
       "COM1 [Real]"},
      {"client disconnected with the open condition", EConnectionType::Client, false, true, status(2, 4, {down}),
       "infographics real client_disconnected", "COM1 [Real]"},
      {"client connected", EConnectionType::Client, false, false, status(2, 4, {up}),
       "infographics real client_connected", "COM1 [Real]"},
      {"udp on a created virtual port", EConnectionType::Udp, true, false, status(1, 1),
       "infographics udp connected_connected", "COM1 [Virtual]"},
      {"udp without a virtual port", EConnectionType::Udp, true, false, status(0, 2), "infographics error udp connected",
       "COM1 [Virtual]"},
  };
  for (const Case& k : cases) {
    CConnectionSettings s = Settings("COM1", k.isVirtual);
    s.portOpenCondition = k.portOpenCondition;
    auto c = Make(k.kind, "n", s);
    Status(c, k.report);
    const auto p = InfoConnTables::StatePicture(*c);
    EXPECT_EQ(p.className, k.cls) << k.what;
    EXPECT_EQ(p.portHtml, k.port) << k.what;
  }
  // Settings default to a real port, and the port name is escaped in the html ("<x>" becomes
  // "&lt;x&gt;") while the other texts are plain.
  auto udp = Make(EConnectionType::Udp, "n", Settings("<x>"));
  const auto p = InfoConnTables::StatePicture(*udp);
  EXPECT_EQ((std::vector<std::string>{p.portHtml, p.linkText, p.remoteText, p.title}),
            (std::vector<std::string>{"&lt;x&gt; [Real]", "UDP/IP", "Remote UDP", "Information about this UDP connection"}));
}

TEST(InfoConnTablesTest, PortNameCut) {
  // A name of up to 30 characters passes unchanged. A 31-character name becomes 27 characters plus
  // three dots, which is 30 again.
  EXPECT_EQ(InfoConnTables::CutPortName(std::string(30, 'a')), std::string(30, 'a'));
  EXPECT_EQ(InfoConnTables::CutPortName(std::string(31, 'a')), std::string(27, 'a') + "...");
}

TEST(InfoConnTablesTest, NetworkTables) {
  // Every table opens with this tag, and each row holds two title/parameter cell pairs made by
  // `pair`.
  const std::string start = "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">";
  auto pair = [](const std::string& t, const std::string& v) {
    return "\t<td class=\"td-title\">" + t + "</td><td class=\"td-param\">" + v + "</td>\n";
  };
  CConnectionSettings s = Settings("COM1");
  // isRaw false selects Telnet, and server state 2 reads as Listening. The seven pairs fill four
  // rows, so the last row is padded with an empty pair.
  s.isRaw = false;
  s.localPort = 4000;
  s.maxConnections = 3;
  s.encrypt = true;
  auto server = Make(EConnectionType::Server, "s", s);
  SStatusReport r;
  r.serverState = 2;
  r.activeConnections = 2;
  Status(server, r);
  EXPECT_EQ(InfoConnTables::NetworkTable(*server),
            start + "<tr>\n" + pair("Protocol:", "Telnet") + pair("Listening on:", "4000") + "</tr>\n" + "<tr>\n" +
                pair("Max allowed connections:", "3") + pair("Active connections:", "2") + "</tr>\n" + "<tr>\n" +
                pair("Use encryption:", "yes") + pair("Use authorization:", "no") + "</tr>\n" + "<tr>\n" +
                pair("Status:", "Listening") + "\t<td class=\"td-title\"></td><td class=\"td-param\"></td>\n" +
                "</tr>\n</table>");

  s = Settings("COM1");
  // One of the two hosts is up, which shows as "1/2" established.
  s.hosts = {{"a", 1}, {"b", 2}};
  s.proxyAuth = true;  // without a proxy type there is no proxy
  auto client = Make(EConnectionType::Client, "c", s);
  SStatusReport cr;
  cr.hosts = {{"a", 1, 1, 0, 0, {}}, {"b", 2, 0, 0, 0, {}}};
  Status(client, cr);
  EXPECT_EQ(InfoConnTables::NetworkTable(*client),
            start + "<tr>\n" + pair("Protocol:", "RAW") + pair("Connections established:", "1/2") + "</tr>\n" +
                "<tr>\n" + pair("Proxy:", "no") + pair("Proxy authorization:", "yes") + "</tr>\n" + "<tr>\n" +
                pair("Use encryption:", "no") + pair("Use authorization:", "no") + "</tr>\n</table>");
  // With a proxy type set, its name replaces "no" in the Proxy cell.
  for (const auto& [type, text] : {std::pair{EProxyType::Socks4, "SOCKS 4"}, std::pair{EProxyType::Socks5, "SOCKS 5"},
                                   std::pair{EProxyType::Http, "HTTP"}}) {
    s.proxyType = type;
    EXPECT_NE(InfoConnTables::NetworkTable(*Make(EConnectionType::Client, "c", s)).find(pair("Proxy:", text)),
              std::string::npos);
  }

  // The UDP table has a single row: the protocol and the local port.
  s = Settings("COM1");
  s.localPort = 6001;
  EXPECT_EQ(InfoConnTables::NetworkTable(*Make(EConnectionType::Udp, "u", s)),
            start + "<tr>\n" + pair("Protocol:", "RAW") + pair("Listening on:", "6001") + "</tr>\n</table>");
}

TEST(InfoConnTablesTest, HostsTable) {
  const auto now = *TextToDate("02/03/2024 13:30:05");
  // For v6: 25 h ago wraps to "01:00:00", 2048 bytes is "2.00 KB", and the IPv6 address is
  // bracketed before its port. For v4: port 0 leaves the bare address, and no connect time gives
  // "-". For named: the name is escaped and 3723 s is 1 h 2 min 3 s.
  GUIConnections::CRemoteHostStat v6{"fe80::1", 5000, 1, 2048, 10, now - 25h};
  GUIConnections::CRemoteHostStat v4{"10.0.0.1", 0, 0, 0, 0, std::nullopt};
  GUIConnections::CRemoteHostStat named{"<b>", 7, 1, 0, 0, now - 3723s};
  const std::string row1 =
      "<tr>\n\t<td class=\"remote_host_name\">[fe80::1]:5000</td>\n\t<td>connected</td>\n\t<td>2.00 KB</td>\n"
      "\t<td>10 B</td>\n\t<td>01:00:00</td>\n</tr>\n";
  const std::string row2 =
      "<tr>\n\t<td class=\"remote_host_name\">10.0.0.1</td>\n\t<td>disconnected</td>\n\t<td>0 B</td>\n"
      "\t<td>0 B</td>\n\t<td>-</td>\n</tr>\n";
  const std::string row3 =
      "<tr>\n\t<td class=\"remote_host_name\">&lt;b&gt;:7</td>\n\t<td>connected</td>\n\t<td>0 B</td>\n"
      "\t<td>0 B</td>\n\t<td>01:02:03</td>\n</tr>\n";
  EXPECT_EQ(InfoConnTables::HostsTable({v6, v4, named}, now),
            "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><thead><tr class=\"tr_header\">"
            "<th scope=\"col\" align=\"left\">Remote host</th><th scope=\"col\" align=\"left\">Status</th>"
            "<th scope=\"col\" align=\"left\">Sent</th><th scope=\"col\" align=\"left\">Recieved</th>"
            "<th scope=\"col\" align=\"left\">Active</th></tr></thead><tbody>" +
                row1 + row2 + row3 + "</tbody></table>");
}

TEST(InfoConnTablesTest, ActiveTimes) {
  const auto midnight = *TextToDate("02/03/2024 00:00:00");
  // A connect time on that midnight prints "-", while one a second later prints the four-second
  // span. A missing connect time also prints "-".
  EXPECT_EQ(InfoConnTables::ActiveTime(midnight, midnight + 5s), "-");
  EXPECT_EQ(InfoConnTables::ActiveTime(midnight + 1s, midnight + 5s), "00:00:04");
  EXPECT_EQ(InfoConnTables::ActiveTime(std::nullopt, midnight), "-");
  // A valid HH:MM:SS text advances one second, carrying into minutes and hours and wrapping
  // 23:59:59 to 00:00:00. Zero, a dash, hour 24, a one-digit hour or a non-digit all give no next
  // text.
  const std::vector<std::pair<std::string, std::optional<std::string>>> ticks = {
      {"00:00:01", "00:00:02"}, {"00:59:59", "01:00:00"}, {"23:59:59", "00:00:00"}, {"00:00:00", std::nullopt},
      {"-", std::nullopt},      {"24:00:00", std::nullopt}, {"1:00:00", std::nullopt}, {"00:00:0x", std::nullopt},
  };
  for (const auto& [text, next] : ticks)
    EXPECT_EQ(InfoConnTables::NextSecond(text), next) << text;
}

}  // namespace
}  // namespace Gui
