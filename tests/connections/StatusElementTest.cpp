// Tests of the status element: what a connection reads from it and which change bits it sets.
#include "connections/StatusElement.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Common/CommandBuilder.h"
#include "Common/DateText.h"
#include "Common/CommandParser.h"
#include "Common/XmlWriter.h"
#include "connections/ConnectionElement.h"

namespace {

using namespace GUIConnections;

// A connection of the kind with `hosts` configured hosts and the given maximum.
Common::Ptr<CConnection> Make(EConnectionType kind, size_t hosts = 0, int32_t max = 25) {
  // Only the host count and maximum vary; the name and port are fixed so status reads have a
  // configured connection to land on.
  CConnectionSettings s;
  s.name = "c";
  s.comPort = "COM1";
  s.maxConnections = max;
  for (size_t i = 0; i < hosts; ++i) {
    // Host i becomes "h<i>" on port 7000+i, e.g. the second host is h1:7001, which matches the
    // hosts the tests report.
    s.hosts.push_back({"h" + std::to_string(i), 7000 + static_cast<int32_t>(i)});
  }
  return MakeConnection(kind, "c", s);
}

// Writes the report as the service does (inside a STAT reply), parses the reply text, and reads
// the status into the connection, as the front end does.
Platform::Result Deliver(CConnection& c, EConnectionType kind, const SStatusReport& report) {
  // Goes through the full text round trip rather than handing the element over directly, so
  // escaping and number formatting are tested too.
  auto builder = Common::CCommandBuilder::Create("STAT");
  pugi::xml_node connection = builder->AddConnectionName("c");
  WriteStatus(connection, kind, report);
  // The text is only taken after Serialize; the parse below reads that text.
  builder->Serialize();
  auto parser = Common::CCommandParser::Parse(builder->GetText());
  EXPECT_TRUE(parser);
  return c.ReadStatus(parser->GetCurrentNode().child("connection").child("status"));
}

// A connect time in whole seconds, as the text carries it.
const auto kWhen = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                   std::chrono::hours(30);

// recv is always twice sent so one number checks both counters (sent 5 gives recv 10), and the
// time is kWhen in whole seconds so it compares exactly after the text round trip.
SRemoteHostReport Host(const char* host, uint16_t port, int32_t state, int64_t sent = 0) {
  SRemoteHostReport h;
  h.host = host;
  h.port = port;
  h.state = state;
  h.sent = sent;
  h.recv = sent * 2;
  h.time = kWhen;
  return h;
}

// Pins the bytes per kind: a client writes port and state on each host, a server omits them and
// puts serverstate with activeconns after the hosts, and UDP puts serverstate first without
// activeconns.
TEST(StatusElement, ExactTextOfEachKind) {
  SStatusReport r;
  r.portState = 2;
  r.portSettings = "9600,N,8,1";
  r.app = "minicom";
  r.portName = "COM1";
  r.sent = 5000000000;  // past 32 bits
  r.recv = 7;
  r.hosts = {Host("h0", 7000, 1, 3)};
  r.serverState = 2;
  r.activeConnections = 1;
  const std::string when = DateToText(kWhen);
  const struct {
    EConnectionType kind;
    std::string tail;
  } cases[] = {
      {EConnectionType::Client,
       "<remotehost host=\"h0\" port=\"7000\" state=\"1\" sent=\"3\" recv=\"6\" "
       "time=\"" + when + "\" />\n"},
      {EConnectionType::Server,
       "<remotehost host=\"h0\" sent=\"3\" recv=\"6\" time=\"" + when + "\" />\n"
       "<serverstate state=\"2\" activeconns=\"1\" />\n"},
      {EConnectionType::Udp,
       "<serverstate state=\"2\" />\n"
       "<remotehost host=\"h0\" port=\"7000\" state=\"1\" sent=\"3\" recv=\"6\" "
       "time=\"" + when + "\" />\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    pugi::xml_document doc;
    // Writes straight into a document with no command builder, so only WriteStatus's own output is
    // compared.
    WriteStatus(doc.append_child("connection"), c.kind, r);
    EXPECT_EQ(Common::PrintXml(doc),
              std::string("<connection>\n<status>\n"
                          "<port state=\"2\" settings=\"9600,N,8,1\" app=\"minicom\">\n"
                          "<name>COM1</name>\n</port>\n"
                          "<stat sent=\"5000000000\" recv=\"7\" />\n") +
                  c.tail + "</status>\n</connection>\n");
  }
}

TEST(StatusElement, CommonPartAndChangeBits) {
  auto c = Make(EConnectionType::Server);
  SStatusReport r;
  r.portState = 2;
  r.portSettings = "19200,E,7,1";
  r.app = "app";
  r.portName = "COM1";
  r.sent = 3000000000;
  r.recv = 1;
  ASSERT_TRUE(Deliver(*c, EConnectionType::Server, r).ok());
  // The first report to a new connection sets these four bits, kChangeHosts included, even though
  // the report lists no hosts.
  EXPECT_EQ(c->TakeChangeFlags(), kChangePort | kChangeTraffic | kChangeHosts | kChangeState);
  EXPECT_EQ(c->GetSentBytes(), 3000000000);
  EXPECT_EQ(c->GetComSettingsText(), "19200,E,7,1");
  EXPECT_EQ(c->GetAppName(), "app");

  ASSERT_TRUE(Deliver(*c, EConnectionType::Server, r).ok());
  EXPECT_EQ(c->TakeChangeFlags(), 0u) << "the same status twice sets no bit";

  // Clearing the app still updates the stored name, but no change bit reports it.
  r.app.clear();
  ASSERT_TRUE(Deliver(*c, EConnectionType::Server, r).ok());
  EXPECT_EQ(c->GetAppName(), "") << "a status without app clears the name";
  EXPECT_EQ(c->TakeChangeFlags(), 0u) << "the application name sets no bit";

  // Only the receive counter differs from the last report, so only the traffic bit is set.
  r.recv = 2;
  ASSERT_TRUE(Deliver(*c, EConnectionType::Server, r).ok());
  EXPECT_EQ(c->TakeChangeFlags(), static_cast<uint32_t>(kChangeTraffic));
}

TEST(StatusElement, CounterThatIsNotANumberFailsTheRead) {
  auto c = Make(EConnectionType::Client);
  // A trailing letter, an empty value, a number too big for the counter, and a hex prefix all fail
  // here, while a host's "12x" in the remotehost test is read as 12.
  for (const char* bad : {"12x", "", "99999999999999999999", "0x10"}) {
    pugi::xml_document doc;
    pugi::xml_node status = doc.append_child("status");
    status.append_child("stat").append_attribute("sent").set_value(bad);
    EXPECT_FALSE(c->ReadStatus(status).ok()) << bad;
  }
}

TEST(StatusElement, ClientLastHostDecidesTheState) {
  auto c = Make(EConnectionType::Client, 2);
  SStatusReport r;
  // The first host is connected (1) but the last is not (0); the connection takes its state from
  // the last, while the active count still counts the one connected host.
  r.hosts = {Host("h0", 7000, 1, 5), Host("h1", 7001, 0)};
  ASSERT_TRUE(Deliver(*c, EConnectionType::Client, r).ok());
  EXPECT_EQ(c->GetConnectionState(), 0);
  EXPECT_EQ(c->GetActiveConnections(), 1);
  ASSERT_EQ(c->GetRemoteHosts().size(), 2u);
  EXPECT_EQ(c->GetRemoteHosts()[0].recv, 10);
  EXPECT_EQ(c->GetRemoteHosts()[0].time, kWhen);
  EXPECT_NE(c->TakeChangeFlags() & kChangeHosts, 0u);

  // A remote host without state is skipped.
  pugi::xml_document doc;
  pugi::xml_node status = doc.append_child("status");
  pugi::xml_node h = status.append_child("remotehost");
  h.append_attribute("host").set_value("h0");
  h.append_attribute("port").set_value("7000");
  // The new status replaces the old host list: its only entry has no state and is skipped, so the
  // list empties and the active count drops to 0.
  ASSERT_TRUE(c->ReadStatus(status).ok());
  EXPECT_TRUE(c->GetRemoteHosts().empty());
  EXPECT_EQ(c->GetActiveConnections(), 0);
}

TEST(StatusElement, ClientHostFailureIsAddedAttributesTheReaderPassesBy) {
  SStatusReport r;
  r.hosts = {Host("::1", 7000, 0)};
  // The failure code, text and time are extra attributes; the expected text shows the embedded
  // quotes escaped as &quot;.
  r.hosts[0].failureCode = 12033;
  r.hosts[0].failure = "HTTP proxy answered \"HTTP/1.0 407 Proxy Authentication Required\" (12033)";
  r.hosts[0].failureTime = kWhen;
  pugi::xml_document doc;
  WriteStatus(doc.append_child("connection"), EConnectionType::Client, r);
  const std::string text = Common::PrintXml(doc);
  EXPECT_NE(text.find("<remotehost host=\"::1\" port=\"7000\" state=\"0\" sent=\"0\" recv=\"0\" "
                      "time=\"" + DateToText(kWhen) + "\" error=\"12033\" errortext=\"HTTP proxy "
                      "answered &quot;HTTP/1.0 407 Proxy Authentication Required&quot; (12033)\" "
                      "errortime=\"" + DateToText(kWhen) + "\" />"),
            std::string::npos)
      << text;
  // The front end reads the entry as before.
  auto c = Make(EConnectionType::Client);
  // Reading ignores the failure attributes: host, port and time come back as if they were absent.
  ASSERT_TRUE(Deliver(*c, EConnectionType::Client, r).ok());
  ASSERT_EQ(c->GetRemoteHosts().size(), 1u);
  EXPECT_EQ(c->GetRemoteHosts()[0].host, "::1");
  EXPECT_EQ(c->GetRemoteHosts()[0].port, 7000);
  EXPECT_EQ(c->GetRemoteHosts()[0].time, kWhen);
}

TEST(StatusElement, ServerFullAndUdpPeers) {
  // The maximum is 3 and three clients are listed, so the server state 3 and the active count are
  // read as sent.
  auto server = Make(EConnectionType::Server, 0, 3);
  SStatusReport r;
  // Port 0 is fine for a server's clients, since a server does not read host ports.
  r.hosts = {Host("10.0.0.1", 0, 0), Host("10.0.0.2", 0, 0), Host("10.0.0.3", 0, 0)};
  r.serverState = 3;
  r.activeConnections = 3;
  ASSERT_TRUE(Deliver(*server, EConnectionType::Server, r).ok());
  EXPECT_EQ(server->GetConnectionState(), 3);
  EXPECT_EQ(server->GetActiveConnections(), 3);
  EXPECT_EQ(server->GetRemoteHosts().size(), 3u);

  auto udp = Make(EConnectionType::Udp, 1);
  SStatusReport u;
  u.serverState = 2;
  // 4000000000 is beyond a signed 32-bit value, which checks that host counters are 64 bits wide.
  u.hosts = {Host("h0", 7000, 1, 4000000000)};
  ASSERT_TRUE(Deliver(*udp, EConnectionType::Udp, u).ok());
  EXPECT_EQ(udp->GetConnectionState(), 2);
  // The list shows a UDP connection's state as it does a server's: each change sets the bit.
  EXPECT_EQ(udp->TakeChangeFlags(kChangeState), static_cast<uint32_t>(kChangeState))
      << "listening after disconnected";
  // Delivering the same state 2 again must leave the state bit clear.
  ASSERT_TRUE(Deliver(*udp, EConnectionType::Udp, u).ok());
  EXPECT_EQ(udp->TakeChangeFlags(kChangeState), 0u) << "the same state again";
  u.serverState = 4;
  ASSERT_TRUE(Deliver(*udp, EConnectionType::Udp, u).ok());
  EXPECT_EQ(udp->GetConnectionState(), 4);
  EXPECT_EQ(udp->TakeChangeFlags(kChangeState), static_cast<uint32_t>(kChangeState))
      << "the socket closed";
  u.serverState = 2;
  ASSERT_TRUE(Deliver(*udp, EConnectionType::Udp, u).ok());
  ASSERT_EQ(udp->GetRemoteHosts().size(), 1u);
  EXPECT_EQ(udp->GetRemoteHosts()[0].sent, 4000000000) << "host counters hold 64 bits";
  EXPECT_EQ(udp->GetActiveConnections(), 1);
}

// One `remotehost` element as each kind reads it: client and UDP read its port (and refuse one out
// of range), a server reads neither port nor state; the attributes a kind requires decide whether
// the element counts at all.
TEST(StatusElement, RemoteHostAttributesPerKind) {
  // Each case gives the attributes on one remotehost, whether the read succeeds, how many hosts
  // result, and the port, state and sent values expected on the first host.
  const struct {
    const char* what;
    EConnectionType kind;
    std::vector<std::pair<const char*, const char*>> attributes;
    bool ok;
    size_t hosts;
    uint16_t port;
    int32_t state;
    int64_t sent;
  } cases[] = {
      {"client port out of range", EConnectionType::Client,
       {{"host", "h"}, {"port", "70000"}, {"state", "1"}}, false, 0, 0, 0, 0},
      {"UDP port out of range", EConnectionType::Udp, {{"host", "h"}, {"port", "-1"}}, false, 0, 0, 0, 0},
      // The service lists only the clients it holds: each is connected, whatever else it says.
      {"server ignores port and state", EConnectionType::Server,
       {{"host", "10.0.0.9"}, {"port", "70000"}, {"state", "0"}, {"sent", "8"}}, true, 1, 0, 1, 8},
      {"server client as the service writes it", EConnectionType::Server,
       {{"host", "10.0.0.8"}, {"sent", "2"}}, true, 1, 0, 1, 2},
      {"UDP peer without state", EConnectionType::Udp,
       {{"host", "h"}, {"port", "7000"}, {"sent", "5"}}, true, 1, 7000, 0, 5},
      {"client counters read as leading digits", EConnectionType::Client,
       {{"host", "h"}, {"port", "7001"}, {"state", "1"}, {"sent", "12x"}}, true, 1, 7001, 1, 12},
      {"UDP peer without port skipped", EConnectionType::Udp, {{"host", "h"}}, true, 0, 0, 0, 0},
      {"server client without host skipped", EConnectionType::Server, {{"sent", "1"}}, true, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One configured host, so a read that keeps the element yields exactly one entry.
    auto connection = Make(c.kind, 1);
    pugi::xml_document doc;
    pugi::xml_node status = doc.append_child("status");
    pugi::xml_node h = status.append_child("remotehost");
    for (const auto& [name, value] : c.attributes) {
      h.append_attribute(name).set_value(value);
    }
    const Platform::Result r = connection->ReadStatus(status);
    EXPECT_EQ(r.ok(), c.ok) << r.message();
    if (!c.ok) {
      // Only failures from out-of-range ports appear in this table, so every refusal must name
      // that error.
      EXPECT_NE(r.message().find("port out of range in <remotehost>"), std::string::npos) << r.message();
      continue;
    }
    const auto hosts = connection->GetRemoteHosts();
    ASSERT_EQ(hosts.size(), c.hosts);
    if (c.hosts == 0) {
      continue;
    }
    EXPECT_EQ(hosts[0].port, c.port);
    EXPECT_EQ(hosts[0].state, c.state);
    EXPECT_EQ(hosts[0].sent, c.sent);
    // None of the cases sets a time attribute, so no entry may have a time.
    EXPECT_FALSE(hosts[0].time) << "no time attribute gives no time";
  }
}

}  // namespace
