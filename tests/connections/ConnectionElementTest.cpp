// Tests of the connection element: exact text, round trips per kind, the absent-attribute rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "connections/ConnectionElement.h"
#include "connections/ConnectionSettings.h"

namespace {

using Common::CCommandBuilder;
using Common::CCommandParser;

// Builds an ADD command holding the connection element for the given kind and returns the whole
// text; a refusal is recorded as a failure, but the text is returned either way.
std::string AddMessage(EConnectionType kind, const CConnectionSettings& s) {
  auto builder = CCommandBuilder::Create("ADD");
  EXPECT_TRUE(GUIConnections::AddConnection(*builder, kind, s)) << "connection refused by the builder";
  return builder->GetText();
}

// Reads the connection of an ADD message into `into`; returns the outcome.
GUIConnections::SConnectionRead ReadMessage(const std::string& text, CConnectionSettings& into) {
  auto parser = CCommandParser::Parse(text);
  EXPECT_TRUE(parser) << text;
  if (!parser) return {};
  // The connection element is looked up as a child of the parser's current node, which for a
  // freshly parsed message is the operation element.
  return GUIConnections::ReadConnection(parser->GetCurrentNode().child("connection"), into);
}

TEST(ConnectionElement, DefaultClientAddMessageIsExact) {
  CConnectionSettings s;
  s.name = "N";
  s.comPort = "COM1";
  // The exact text fixes element order, attribute order and the defaults written for fields the
  // record leaves alone: 9600,N,8,1, RAW with access 4, reconnect after 5000, keep-alive 7000 and
  // 1000, an income port of 5001 even for a client, and every connected line on.
  EXPECT_EQ(AddMessage(EConnectionType::Client, s),
            "<proto version=\"6.0\">\n"
            "<operation type=\"ADD\">\n"
            "<connection>\n"
            "<type>CLIENT</type>\n"
            "<name>N</name>\n"
            "<port>\n"
            "<name>COM1</name>\n"
            "<buffer enable=\"0\" />\n"
            "<settings>9600,N,8,1</settings>\n"
            "</port>\n"
            "<protocol>\n"
            "<type>RAW</type>\n"
            "<access write=\"4\" read=\"4\" />\n"
            "<reconnect enable=\"1\" timeout=\"5000\" />\n"
            "<portopencondition enable=\"0\" />\n"
            "</protocol>\n"
            "<network>\n"
            "<nagle enable=\"1\" />\n"
            "<keepalive timeout=\"7000\" noreply=\"1000\" units=\"msec\" enable=\"0\" />\n"
            "<break timeout=\"10000\" enable=\"0\" />\n"
            "<incomeport port=\"5001\" />\n"
            "</network>\n"
            "<security>\n"
            "<auth enable=\"0\" dll=\"vouch.dll\" pwd=\"\" />\n"
            "<crypt enable=\"0\" />\n"
            "</security>\n"
            "<ctrlsconn dtr=\"1\" rts=\"1\" dcd=\"1\" />\n"
            "<ctrldisconn dtr=\"0\" rts=\"0\" dcd=\"0\" />\n"
            "</connection>\n"
            "</operation>\n"
            "</proto>\n");
  CConnectionSettings back;
  // Reading the message back into a fresh record gives an equal record, so no written default
  // differs from the record's own default.
  ASSERT_TRUE(ReadMessage(AddMessage(EConnectionType::Client, s), back));
  EXPECT_EQ(back, s);
}

// A record with a value other than the default in every group the kind writes.
CConnectionSettings Busy(EConnectionType kind) {
  CConnectionSettings s;
  // The name carries the markup characters &, < and >, both kinds of quote and text after them, so
  // escaping of element text is exercised.
  s.name = "Gr\xc3\xbc\xc3\x9f & <co> \"q\" 'a' tab";
  s.comPort = "COM12";
  s.isVirtual = true;
  s.strictBaudrate = true;
  s.baudRate = 115200;
  s.parity = 2;
  s.dataBits = 7;
  s.stopBits = 2;
  s.flowControl = 1;
  s.portBuffer = true;
  s.portBufferMax = 65536;
  s.sendModes = {{1, 20}, {4, 13}};
  s.readAccess = 1;
  s.writeAccess = 3;
  // Two peers: one whose host name needs an escape in an attribute, one at the highest 16-bit
  // port.
  s.hosts = {{"h\xe2\x82\xac.example", 7000}, {"10.0.0.2", 65535}};
  s.localPort = 6001;
  s.linesConnected = {true, false, true};
  s.encrypt = true;
  s.authenticate = true;
  s.authPassword = "s3cr\xc3\xa9t";
  // UDP returns here, so the fields set below keep their defaults for it; hasLocalPort makes the
  // writer emit the income port.
  if (kind == EConnectionType::Udp) {
    s.hasLocalPort = true;
    return s;
  }
  s.nagleDisabled = true;
  s.keepAlive = true;
  s.keepAliveTime = 3000;
  s.keepAliveInterval = 500;
  s.inactivityBreak = true;
  s.inactivityTimeout = 60000;
  s.portOpenCondition = true;
  s.linesDisconnected = {false, true, false};
  if (kind == EConnectionType::Client) {
    s.isRaw = false;  // Telnet: the access modes are not written
    // Set to the defaults because a Telnet client does not write the access modes; other values
    // would not survive the round trip and the equality check would fail.
    s.readAccess = 4;
    s.writeAccess = 4;
    s.telnetDynamic = false;
    s.telnetPaired = false;
    s.telnetLines = {false, true, false};
    s.reconnect = false;
    s.reconnectTimeout = 2500;
    s.useProxy = true;
    s.proxyType = EProxyType::Socks5;
    s.proxyHost = "proxy.local";
    s.proxyPort = 1080;
    s.proxyDns = true;
    s.proxyAuth = true;
    s.proxyUser = "u\xc3\xa4";
    s.proxyPassword = "p&w";
  } else {
    // Only the server reaches this branch, as UDP returned early.
    s.maxConnections = 3;
  }
  return s;
}

TEST(ConnectionElement, EveryKindSurvivesWriteReadWrite) {
  for (EConnectionType kind : {EConnectionType::Server, EConnectionType::Client,
                               EConnectionType::Udp}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const CConnectionSettings original = Busy(kind);
    const std::string first = AddMessage(kind, original);
    CConnectionSettings back;
    const auto read = ReadMessage(first, back);
    // The streamed error explains a refusal; kind holds the kind read from the type element.
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(*read.kind, kind);
    // Write, read, write again: the second message must match the first exactly.
    EXPECT_EQ(AddMessage(kind, back), first);
    EXPECT_EQ(back.name, original.name);
    EXPECT_EQ(back.hosts, original.hosts);
    EXPECT_EQ(back.authPassword, original.authPassword);
    // In an attribute the host name's special character is written as a numeric character
    // reference, while the name's apostrophes stay literal in element text.
    EXPECT_NE(first.find("<host name=\"h&#8364;.example\""), std::string::npos);
    EXPECT_NE(first.find("'a' tab</name>"), std::string::npos);
    if (kind != EConnectionType::Udp) {
      // UDP is compared only field by field above, since its message does not carry every field of
      // the busy record.
      EXPECT_EQ(back, original) << "client and server write every field they hold";
    }
  }
}

TEST(ConnectionElement, LineBreaksAreWrittenEscapedAndRefusedWhenRead) {
  CConnectionSettings s = Busy(EConnectionType::Server);
  s.name = "'a'\ttab\r";
  s.hosts = {{"h\xe2\x82\xac.example\t\r\n", 7000}};
  const std::string text = AddMessage(EConnectionType::Server, s);
  // In the attribute the tab, carriage return and line feed all become numeric references; in
  // element text only the carriage return does, and the tab stays literal.
  EXPECT_NE(text.find("<host name=\"h&#8364;.example&#9;&#13;&#10;\""), std::string::npos);
  EXPECT_NE(text.find("'a'\ttab&#13;</name>"), std::string::npos);
  CConnectionSettings back;
  const auto read = ReadMessage(text, back);
  // The writer accepted the name, but the reader refuses it for its control characters.
  EXPECT_FALSE(read);
  EXPECT_EQ(read.error, "The connection name must not contain line breaks or other control characters");
}

TEST(ConnectionElement, PluginNamesAreWrittenButNeverRead) {
  CConnectionSettings s = Busy(EConnectionType::Server);
  s.cryptDll = "evil.dll";
  s.authDll = "../../evil.so";
  const std::string text = AddMessage(EConnectionType::Server, s);
  EXPECT_NE(text.find("dll=\"evil.dll\""), std::string::npos);
  CConnectionSettings back;
  ASSERT_TRUE(ReadMessage(text, back));
  // The reader ignores the dll attributes: the fresh record keeps its default plugin names, not
  // the ones in the message.
  EXPECT_EQ(back.cryptDll, "veil.dll");
  EXPECT_EQ(back.authDll, "vouch.dll");
}

TEST(ConnectionElement, ProxyCredentialsAreWrittenOnlyWithAuthenticationOn) {
  CConnectionSettings s = Busy(EConnectionType::Client);
  s.proxyAuth = false;  // user and password stay filled in, as the page leaves them
  const std::string text = AddMessage(EConnectionType::Client, s);
  // With authentication off, no user attribute is written, although the record still holds a user
  // and a password.
  EXPECT_EQ(text.find("<auth user="), std::string::npos);
  CConnectionSettings back;
  ASSERT_TRUE(ReadMessage(text, back));
  EXPECT_FALSE(back.proxyAuth) << "reading the message back must not switch authentication on";
  EXPECT_TRUE(back.useProxy);

  // Authentication on with an empty user and password must also read back as on; compare the
  // absent-attribute row where an auth element without a user is ignored.
  s.proxyAuth = true;
  s.proxyUser.clear();
  s.proxyPassword.clear();
  CConnectionSettings again;
  ASSERT_TRUE(ReadMessage(AddMessage(EConnectionType::Client, s), again));
  EXPECT_TRUE(again.proxyAuth) << "authentication on with an empty user survives";
}

TEST(ConnectionElement, PortSettingsTextMayStandOnLinesOfItsOwn) {
  // The settings text is surrounded by a newline and blanks; the reader trims them, and the
  // formatted result shows that all five pieces were taken, flow control included.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<connection><type>SERVER</type><name>a</name><port><settings>\n"
                              "    115200,E,7,2,P\n  </settings></port></connection>"));
  CConnectionSettings s;
  ASSERT_TRUE(GUIConnections::ReadConnection(doc.first_child(), s));
  EXPECT_EQ(s.FormatComSettings(), "115200,E,7,2,P");
}

TEST(ConnectionElement, RefusedElements) {
  // Each element must be refused with an error text: no type, no name or an empty one, an unknown
  // kind, an income or peer port outside 0 to 65535, a proxy port of 2^32, an unknown parity
  // letter, and bad settings text even on a virtual port.
  const char* cases[] = {
      "<connection><name>a</name></connection>",                      // no type
      "<connection><type>CLIENT</type></connection>",                 // no name
      "<connection><type>CLIENT</type><name></name></connection>",    // empty name
      "<connection><type>BRIDGE</type><name>a</name></connection>",   // unknown kind
      "<connection><type>SERVER</type><name>a</name><network><incomeport port=\"65536\"/>"
      "</network></connection>",
      "<connection><type>UDP</type><name>a</name><network><incomeport port=\"70000\"/>"
      "</network></connection>",
      "<connection><type>CLIENT</type><name>a</name><network><host name=\"h\" port=\"-1\"/>"
      "</network></connection>",
      "<connection><type>CLIENT</type><name>a</name><proxy type=\"HTTP\">"
      "<host name=\"p\" port=\"4294967296\"/></proxy></connection>",
      // port settings no port takes, a virtual port's too
      "<connection><type>SERVER</type><name>a</name><port><settings>115200,X,8,1</settings></port>"
      "</connection>",
      "<connection><type>CLIENT</type><name>a</name><port><type>Virtual</type>"
      "<settings>abc</settings></port></connection>",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    pugi::xml_document doc;
    // The XML itself is well formed, so any refusal comes from ReadConnection.
    ASSERT_TRUE(doc.load_string(c));
    CConnectionSettings s;
    const auto read = GUIConnections::ReadConnection(doc.first_child(), s);
    EXPECT_FALSE(read);
    EXPECT_FALSE(read.error.empty());
  }
}

// Each row reads `<connection><type>KIND</type><name>n</name>BODY</connection>` into a record
// prepared by `before` and checks what `check` says; every other field must keep its value.
struct AbsentCase {
  const char* what;
  // Kind word for the type element; rows try different letter cases.
  const char* kind;
  // XML placed after the name element; it may be empty.
  const char* body;
  // Sets fields before the read, to show which ones the read resets and which ones it keeps.
  std::function<void(CConnectionSettings&)> before;
  std::function<void(CConnectionSettings&)> expect;  // applied to the prepared record
};

TEST(ConnectionElement, AbsentAttributeRules) {
  auto none = [](CConnectionSettings&) {};
  // Patterns in the rows: kind and proxy words are read in any case; a proxy type of none, or no
  // type at all, leaves the proxy off; a missing security element switches encryption off, while a
  // missing auth element keeps authentication; bare host and sendmode elements append entries of
  // zeros or empty text; keepalive and break attributes that are absent read as 0; UDP skips the
  // Telnet, nagle, keepalive and disconnected-line settings; a client reads reconnect and a server
  // reads maxconnections.
  const AbsentCase cases[] = {
      {"type and name only give the defaults", "client", "", none, none},
      {"mixed-case kind word", "sErVeR", "", none, none},
      {"proxy of type none stays off", "CLIENT", "<proxy type=\"none\"><host name=\"p\"/></proxy>",
       [](auto& s) { s.useProxy = true; }, [](auto& s) { s.useProxy = false; }},
      {"proxy without type stays off", "CLIENT", "<proxy><host name=\"p\"/></proxy>", none, none},
      {"proxy word in any case", "CLIENT", "<proxy type=\"http\"/>", none,
       [](auto& s) { s.useProxy = true; s.proxyType = EProxyType::Http; }},
      {"nagle without enable disables nagle", "SERVER", "<network><nagle/></network>", none,
       [](auto& s) { s.nagleDisabled = true; }},
      {"keepalive with only enable", "CLIENT", "<network><keepalive enable=\"1\"/></network>", none,
       [](auto& s) { s.keepAlive = true; s.keepAliveTime = 0; s.keepAliveInterval = 0; }},
      {"break without attributes", "CLIENT", "<network><break/></network>", none,
       [](auto& s) { s.inactivityTimeout = 0; }},
      {"incomeport without port keeps the port", "SERVER", "<network><incomeport/></network>",
       none, none},
      {"host without attributes", "CLIENT", "<network><host/></network>", none,
       [](auto& s) { s.hosts.push_back({"", 0}); }},
      {"crypt enable -1 is off", "CLIENT", "<security><crypt enable=\"-1\"/></security>",
       [](auto& s) { s.encrypt = true; }, [](auto& s) { s.encrypt = false; }},
      {"no security element switches encryption off", "CLIENT", "",
       [](auto& s) { s.encrypt = true; }, [](auto& s) { s.encrypt = false; }},
      {"auth without enable is off", "CLIENT", "<security><auth/></security>",
       [](auto& s) { s.authenticate = true; }, [](auto& s) { s.authenticate = false; }},
      {"no auth element keeps authentication", "CLIENT", "<security/>",
       [](auto& s) { s.authenticate = true; }, none},
      {"buffer max ignored while the buffer is off", "CLIENT",
       "<port><buffer enable=\"0\" max=\"9\"/></port>", none, none},
      {"buffer max read once the buffer is on", "CLIENT",
       "<port><buffer enable=\"1\" max=\"9\"/></port>", none,
       [](auto& s) { s.portBuffer = true; s.portBufferMax = 9; }},
      {"port without type is a real port", "CLIENT", "<port><name>COM2</name></port>",
       [](auto& s) { s.isVirtual = true; }, [](auto& s) { s.isVirtual = false; s.comPort = "COM2"; }},
      {"virtual in any case", "CLIENT", "<port><type>VIRTUAL</type></port>", none,
       [](auto& s) { s.isVirtual = true; }},
      {"sendmode without attributes", "CLIENT", "<port><sendmode/></port>", none,
       [](auto& s) { s.sendModes.push_back({0, 0}); }},
      {"empty protocol type changes nothing", "CLIENT", "<protocol><type></type></protocol>", none,
       none},
      {"other protocol type is Telnet", "CLIENT",
       "<protocol><type>telnet</type><paired/><access read=\"1\"/></protocol>", none,
       [](auto& s) { s.isRaw = false; s.telnetPaired = false; }},
      {"raw access each when present", "SERVER",
       "<protocol><type>RAW</type><access read=\"2\"/><maxconnections/></protocol>", none,
       [](auto& s) { s.readAccess = 2; }},
      {"UDP protocol only reads RAW", "UDP",
       "<protocol><type>TELNET</type><access read=\"1\"/></protocol>", none, none},
      {"UDP reads no nagle, keepalive or disconnected lines", "UDP",
       "<network><nagle enable=\"0\"/><keepalive enable=\"1\"/></network>"
       "<ctrldisconn dtr=\"1\"/>",
       none, none},
      {"control lines each when present", "CLIENT",
       "<ctrlsconn rts=\"0\"/><ctrldisconn dcd=\"7\"/>", none,
       [](auto& s) { s.linesConnected.rts = false; s.linesDisconnected.dcd = true; }},
      {"server reads both control-line elements", "SERVER",
       "<ctrlsconn dcd=\"0\"/><ctrldisconn dtr=\"1\"/>", none,
       [](auto& s) { s.linesConnected.dcd = false; s.linesDisconnected.dtr = true; }},
      {"UDP reads the connected lines", "UDP", "<ctrlsconn dtr=\"0\" rts=\"2\"/>", none,
       [](auto& s) { s.linesConnected.dtr = false; }},
      {"Telnet lines each when present", "SERVER",
       "<protocol><type>TELNET</type><telnet rts=\"0\"/></protocol>", none,
       [](auto& s) { s.isRaw = false; s.telnetLines.rts = false; }},
      {"Telnet lines ignored for a raw protocol", "CLIENT",
       "<protocol><type>RAW</type><telnet dtr=\"0\"/></protocol>", none, none},
      {"client reads reconnect, not maxconnections", "CLIENT",
       "<protocol><reconnect timeout=\"7\"/><maxconnections value=\"2\"/>"
       "<portopencondition enable=\"1\"/></protocol>",
       none, [](auto& s) { s.reconnectTimeout = 7; s.portOpenCondition = true; }},
      {"server reads maxconnections, not reconnect", "SERVER",
       "<protocol><reconnect enable=\"0\" timeout=\"7\"/><maxconnections value=\"2\"/>"
       "</protocol>",
       none, [](auto& s) { s.maxConnections = 2; }},
      {"proxy auth without user is ignored", "CLIENT",
       "<proxy type=\"SOCKS4\"><auth pwd=\"00\"/></proxy>", none,
       [](auto& s) { s.useProxy = true; s.proxyType = EProxyType::Socks4; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row shares the same type and name elements, so the name n also goes into the expected
    // record.
    const std::string xml = std::string("<connection><type>") + c.kind +
                            "</type><name>n</name>" + c.body + "</connection>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    CConnectionSettings actual;
    c.before(actual);
    // The expected record starts as a copy of the prepared one, so every field the row does not
    // name must come out of the read unchanged.
    CConnectionSettings expected = actual;
    expected.name = "n";
    c.expect(expected);
    const auto read = GUIConnections::ReadConnection(doc.first_child(), actual);
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(actual, expected);
  }
}

// The protocol and control-line elements each kind writes for its busy record: `inOrder` must
// stand in the message in that order, `absent` nowhere.
TEST(ConnectionElement, ProtocolAndControlLineElementsPerKind) {
  // Each kind with its busy record, the elements that must appear in order and the elements that
  // must be missing.
  const struct {
    EConnectionType kind;
    std::vector<std::string> inOrder;
    std::vector<std::string> absent;
  } cases[] = {
      {EConnectionType::Server,
       {"<type>RAW</type>", "<access write=\"3\" read=\"1\" />", "<maxconnections value=\"3\" />",
        "<portopencondition enable=\"1\" />", "</protocol>",
        "<ctrlsconn dtr=\"1\" rts=\"0\" dcd=\"1\" />",
        "<ctrldisconn dtr=\"0\" rts=\"1\" dcd=\"0\" />"},
       {"<reconnect", "<telnet"}},
      {EConnectionType::Client,
       {"<type>TELNET</type>", "<paired enable=\"0\" />", "<dynamic enable=\"0\" />",
        "<telnet dtr=\"0\" rts=\"1\" dcd=\"0\" />", "<reconnect enable=\"0\" timeout=\"2500\" />",
        "<portopencondition enable=\"1\" />", "</protocol>",
        "<ctrlsconn dtr=\"1\" rts=\"0\" dcd=\"1\" />",
        "<ctrldisconn dtr=\"0\" rts=\"1\" dcd=\"0\" />"},
       {"<access", "<maxconnections"}},
      {EConnectionType::Udp,
       {"<type>RAW</type>", "<access write=\"3\" read=\"1\" />", "</protocol>",
        "<ctrlsconn dtr=\"1\" rts=\"0\" dcd=\"1\" />"},
       {"<ctrldisconn", "<portopencondition", "<maxconnections", "<reconnect"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const std::string text = AddMessage(c.kind, Busy(c.kind));
    size_t at = 0;
    for (const std::string& piece : c.inOrder) {
      // The search starts where the previous piece was found, so each piece must begin at or after
      // that point; a piece found only earlier counts as missing.
      at = text.find(piece, at);
      ASSERT_NE(at, std::string::npos) << piece << " missing or out of order in\n" << text;
    }
    for (const std::string& piece : c.absent) {
      EXPECT_EQ(text.find(piece), std::string::npos) << piece;
    }
  }
}

TEST(ConnectionElement, UdpLocalPort) {
  // Each case reads a UDP element with the given network content, then checks the local port,
  // whether it counts as given, and whether the writer emits incomeport again.
  const struct {
    const char* network;
    uint16_t localPort;
    bool hasLocalPort;
    bool written;  // incomeport written back
  } cases[] = {
      {"<host name=\"h1\" port=\"7000\"/><host name=\"h2\" port=\"7001\"/>", 7000, false, false},
      {"<host name=\"h1\" port=\"7000\"/><incomeport port=\"9000\"/>", 9000, true, true},
      {"<incomeport port=\"0\"/>", 0, true, true},
      // No port attribute: not given, so the first peer's port is used.
      {"<host name=\"h1\" port=\"7000\"/><incomeport/>", 7000, false, false},
      {"", 5001, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.network);
    const std::string xml = std::string("<connection><type>UDP</type><name>u</name><network>") +
                            c.network + "</network></connection>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    CConnectionSettings s;
    ASSERT_TRUE(GUIConnections::ReadConnection(doc.first_child(), s));
    // Without a port attribute on incomeport, the local port is the first peer's port and is not
    // marked as given; with no peer either, it stays at 5001. An explicit port, even 0, counts as
    // given and is written back.
    EXPECT_EQ(s.localPort, c.localPort);
    EXPECT_EQ(s.hasLocalPort, c.hasLocalPort);
    EXPECT_EQ(AddMessage(EConnectionType::Udp, s).find("incomeport") != std::string::npos,
              c.written);
  }
}

TEST(ConnectionElement, ReadingTwiceAppendsTheLists) {
  const std::string text = AddMessage(EConnectionType::Client, Busy(EConnectionType::Client));
  CConnectionSettings s;
  ASSERT_TRUE(ReadMessage(text, s));
  ASSERT_TRUE(ReadMessage(text, s));
  // Each read appends the busy record's two hosts and two send modes to the lists already there,
  // giving four of each.
  EXPECT_EQ(s.hosts.size(), 4u);
  EXPECT_EQ(s.sendModes.size(), 4u);
}

TEST(ConnectionElement, MirrorAndCurrentReaders) {
  CConnectionSettings s = Busy(EConnectionType::Server);
  auto builder = CCommandBuilder::Create("MIRROR");
  ASSERT_TRUE(GUIConnections::AddConnection(*builder, EConnectionType::Server, s));
  auto parser = CCommandParser::Parse(builder->GetText());
  ASSERT_TRUE(parser);
  CConnectionSettings mirrored;
  mirrored.name = "kept";
  // Finds the connection under the parser's current node and fills the port from the message, but
  // leaves the caller's name in place.
  const auto read = GUIConnections::ReadMirrorConnection(*parser, mirrored);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read.kind, EConnectionType::Server);
  EXPECT_EQ(mirrored.name, "kept") << "a mirror request does not choose the name";
  EXPECT_EQ(mirrored.comPort, "COM12");
  CConnectionSettings current;
  EXPECT_FALSE(GUIConnections::ReadCurrentConnection(*parser, current)) << "the current node is `operation`";
}

TEST(ConnectionElement, RecordsWithUnwritableTextsAreRefused) {
  auto builder = CCommandBuilder::Create("ADD");
  CConnectionSettings s;
  s.name = "ok";
  // A host name holding a control byte cannot be written, so the whole record is refused.
  s.hosts = {{std::string("bad\x01", 4), 1}};
  EXPECT_FALSE(GUIConnections::AddConnection(*builder, EConnectionType::Client, s));
  s.hosts.clear();
  s.proxyUser = "\xfe";
  EXPECT_FALSE(GUIConnections::AddConnection(*builder, EConnectionType::Client, s));
  // An enum value outside the three kinds is refused as well.
  EXPECT_FALSE(GUIConnections::AddConnection(*builder, static_cast<EConnectionType>(7), CConnectionSettings{}));
  // Refused calls add nothing: the builder's text equals that of a fresh ADD builder.
  EXPECT_EQ(builder->GetText(), Common::CCommandBuilder::Create("ADD")->GetText());
}

}  // namespace
