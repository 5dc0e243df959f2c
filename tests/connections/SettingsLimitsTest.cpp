// One-line texts and the host limit, as a control message or a mirror request delivers them.
#include "connections/SettingsLimits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "connections/ConnectionElement.h"

namespace {

using Common::CCommandBuilder;
using Common::CCommandParser;

struct SField {
  const char* what;
  std::function<void(CConnectionSettings&, const std::string&)> set;
};

const SField kFields[] = {
    {"connection name", [](auto& s, const auto& t) { s.name = "a" + t + "b"; }},
    {"COM port name", [](auto& s, const auto& t) { s.comPort = "COM" + t + "1"; }},
    {"remote host name", [](auto& s, const auto& t) { s.hosts = {{"ok", 1}, {"h" + t + "x", 2}}; }},
    {"proxy host", [](auto& s, const auto& t) { s.useProxy = true, s.proxyType = EProxyType::Socks5, s.proxyHost = "p" + t; }},
    {"proxy user", [](auto& s, const auto& t) {
       s.useProxy = true, s.proxyType = EProxyType::Socks5, s.proxyHost = "p", s.proxyAuth = true, s.proxyUser = t + "u";
     }},
    {"proxy password", [](auto& s, const auto& t) {
       s.useProxy = true, s.proxyType = EProxyType::Socks5, s.proxyHost = "p", s.proxyAuth = true, s.proxyUser = "u",
       s.proxyPassword = "pw" + t;
     }},
    {"authentication password", [](auto& s, const auto& t) { s.authenticate = true, s.authPassword = "pw" + t; }},
};

const struct {
  const char* what;
  std::string text;
} kBreaks[] = {
    {"LF", "\n"},          {"CR", "\r"},           {"CR LF", "\r\n"},       {"TAB", "\t"},
    {"NEL", "\xC2\x85"},   {"U+2028", "\xE2\x80\xA8"}, {"U+2029", "\xE2\x80\xA9"},
};

CConnectionSettings Base() {
  CConnectionSettings s;
  s.name = "n";
  s.comPort = "COM1";
  s.hosts = {{"h", 5001}};
  return s;
}

// The settings as the service reads them from an ADD request and from a MIRROR request.
std::pair<GUIConnections::SConnectionRead, GUIConnections::SConnectionRead> ReadBack(const CConnectionSettings& s) {
  // Two builders carry the same settings so one call can compare the ADD reader with the MIRROR
  // reader, which take the connection from different places in the parsed text.
  auto add = CCommandBuilder::Create("ADD");
  auto mirror = CCommandBuilder::Create("MIRROR");
  // Writing a line break into the request is expected to succeed; the refusal under test must come
  // from the reading side, not the writer.
  EXPECT_TRUE(GUIConnections::AddConnection(*add, EConnectionType::Client, s));
  EXPECT_TRUE(GUIConnections::AddConnection(*mirror, EConnectionType::Client, s));
  const auto addParser = CCommandParser::Parse(add->GetText());
  const auto mirrorParser = CCommandParser::Parse(mirror->GetText());
  EXPECT_TRUE(addParser && mirrorParser);
  // After a failed parse the expectation above has already recorded the failure; two default reads
  // are returned so the callers' own checks still run instead of crashing.
  if (!addParser || !mirrorParser) return {};
  // Scratch targets only: the tests look at the returned read results and error texts, never at
  // what was filled in here.
  CConnectionSettings a, m;
  return {GUIConnections::ReadConnection(addParser->GetCurrentNode().child("connection"), a),
          GUIConnections::ReadMirrorConnection(*mirrorParser, m)};
}

// Crosses every one-line field with every break so each pair is tried once, and the message must
// name the field exactly, e.g. "The proxy user must not contain line breaks or other control
// characters".
TEST(SettingsLimits, EveryOneLineTextRefusesEveryLineBreak) {
  for (const SField& field : kFields) {
    for (const auto& line : kBreaks) {
      // A fresh base for each pair, so a break set for one field can never leak into the next
      // case.
      CConnectionSettings s = Base();
      field.set(s, line.text);
      const auto [added, mirrored] = ReadBack(s);
      const std::string expected =
          std::string("The ") + field.what + " must not contain line breaks or other control characters";
      EXPECT_FALSE(added) << field.what << " / " << line.what;
      EXPECT_EQ(added.error, expected) << field.what << " / " << line.what;
      // The MIRROR reader never sees the name, so for that field only the ADD side can refuse it.
      if (std::string_view(field.what) != "connection name") {  // a mirror request's name is not read
        EXPECT_FALSE(mirrored) << field.what << " / " << line.what;
        EXPECT_EQ(mirrored.error, expected) << field.what << " / " << line.what;
      }
    }
    // The same field with ordinary text beyond ASCII passes.
    CConnectionSettings s = Base();
    // The literal is split in two because a hex escape takes every hex digit after it, and the "c"
    // that follows "\xBC" is a hex digit.
    field.set(s, "K\xC3\xBC" "che \xE2\x82\xAC");
    const auto [added, mirrored] = ReadBack(s);
    EXPECT_TRUE(added) << field.what << ": " << added.error;
    EXPECT_TRUE(mirrored) << field.what << ": " << mirrored.error;
  }
}

// Tries the limit itself, one past it, and a count far past it, so both an off-by-one and a large
// list are covered.
TEST(SettingsLimits, HostsUpToTheLimitPassOneMoreIsRefused) {
  using GUIConnections::kMaxHosts;
  for (const size_t count : {kMaxHosts, kMaxHosts + 1, size_t{1000}}) {
    CConnectionSettings s = Base();
    // All hosts are the same address; duplicates are allowed here so that only the count can cause
    // a refusal.
    s.hosts.assign(count, {"10.0.0.1", 5001});
    const auto [added, mirrored] = ReadBack(s);
    const bool pass = count <= kMaxHosts;
    EXPECT_EQ(bool(added), pass) << count;
    EXPECT_EQ(bool(mirrored), pass) << count;
    if (!pass) {
      // The expected text spells out the number 100, so changing kMaxHosts also means changing
      // this string.
      EXPECT_EQ(added.error, "A connection may list at most 100 remote hosts") << count;
      EXPECT_EQ(mirrored.error, added.error) << count;
    }
  }
}

}  // namespace

// Each value that would run as something else or never run: ADD refuses it naming the field, and
// a stored record takes a sound value in its place, or keeps one that has none, saying so.
TEST(SettingsLimits, ValuesOutOfRangeAreRefusedAndMendedWhenStored) {
  using GUIConnections::CheckSettingsValues;
  using GUIConnections::MendStoredSettings;
  // One out-of-range value per case: the connection kind it applies to, how it is set, the start
  // of the expected refusal, and how a stored record is expected to be mended.
  struct Case {
    EConnectionType kind;
    std::function<void(CConnectionSettings&)> set;
    const char* refusal;  // the start of CheckSettingsValues' text
    std::function<bool(const CConnectionSettings&)> mended;  // null: kept as it was
  };
  const auto client = EConnectionType::Client;
  const auto server = EConnectionType::Server;
  const auto udp = EConnectionType::Udp;
  // Worked example: send modes {1,50},{4,300} are refused because 300 is beyond 0..255; when
  // stored, only the bad param becomes 44 and {1,50} stays untouched.
  const Case cases[] = {
      {server, [](auto& s) { s.readAccess = 9; }, "The read access mode 9 is none of",
       [](const auto& s) { return s.readAccess == 4; }},
      {client, [](auto& s) { s.writeAccess = -1; }, "The write access mode -1 is none of",
       [](const auto& s) { return s.writeAccess == 4; }},
      {udp, [](auto& s) { s.writeAccess = 5; }, "The write access mode 5 is none of",
       [](const auto& s) { return s.writeAccess == 4; }},
      {client, [](auto& s) { s.reconnectTimeout = 0; }, "The reconnect timeout 0 ms is below 10 ms",
       [](const auto& s) { return s.reconnectTimeout == 5000; }},
      {client, [](auto& s) { s.reconnectTimeout = -5; }, "The reconnect timeout -5 ms is below 10 ms",
       [](const auto& s) { return s.reconnectTimeout == 5000; }},
      {server, [](auto& s) { s.sendModes = {{1, 50}, {4, 300}}; },
       "The send mode 4 (delimiter) param 300 is no byte code (0..255)",
       [](const auto& s) { return s.sendModes == std::vector<CSendMode>{{1, 50}, {4, 44}}; }},
      {server, [](auto& s) { s.sendModes = {{4, -212}}; }, "The send mode 4 (delimiter) param -212",
       [](const auto& s) { return s.sendModes == std::vector<CSendMode>{{4, 44}}; }},
      {server, [](auto& s) { s.baudRate = 0; }, "The baud rate 0 is below 1",
       [](const auto& s) { return s.baudRate == 9600; }},
      {server, [](auto& s) { s.dataBits = 9; }, "The data bits 9 are none of 5, 6, 7, 8",
       [](const auto& s) { return s.dataBits == 8; }},
      {server, [](auto& s) { s.comPort = ""; }, "The COM port name is empty", nullptr},
      {server, [](auto& s) { s.comPort = "ttyS0 "; }, "The COM port name \"ttyS0 \" can never be opened",
       nullptr},
      {client, [](auto& s) { s.comPort = "../ttyOUT"; }, "The COM port name \"../ttyOUT\" can never be opened",
       nullptr},
      {server, [](auto& s) { s.comPort = std::string(101, 'v'), s.isVirtual = true; },
       "The COM port name \"vvvv", nullptr},
      {client, [](auto& s) { s.hosts = {{"127.0.0.1", 5000}, {"127.0.0.1", 0}}; },
       "The remote host port 0 for host \"127.0.0.1\" is no port to send to", nullptr},
      {udp, [](auto& s) { s.hosts = {{"127.0.0.1", 0}}; }, "The UDP peer port 0", nullptr},
      {client, [](auto& s) { s.useProxy = true, s.proxyPort = 0; }, "The proxy port 0 is no port", nullptr},
      {client,
       [](auto& s) {
         // The first host is IPv4 and passes; only the second, IPv6 host can trip the SOCKS4 rule,
         // which shows that every host is checked, not just the first.
         s.useProxy = true, s.proxyType = EProxyType::Socks4, s.proxyHost = "p";
         s.hosts = {{"127.0.0.1", 5000}, {"::1", 5000}};
       },
       "The remote host \"::1\" is an IPv6 address, which a SOCKS4 proxy cannot carry", nullptr},
  };
  for (const Case& c : cases) {
    CConnectionSettings s;
    s.comPort = "ttyS0";
    s.hosts = {{"127.0.0.1", 5000}};
    // Checks that the baseline is valid before any change, so the refusal below can only come from
    // c.set.
    ASSERT_TRUE(CheckSettingsValues(c.kind, s).ok());
    c.set(s);
    const Platform::Result checked = CheckSettingsValues(c.kind, s);
    EXPECT_FALSE(checked.ok()) << c.refusal;
    EXPECT_TRUE(checked.message().starts_with(c.refusal)) << checked.message();
    // Works on a copy, so s still holds the refused value for the unchanged comparison in the else
    // branch.
    CConnectionSettings stored = s;
    const auto lines = MendStoredSettings(c.kind, stored);
    // Each case breaks exactly one value, so mending must report exactly one line.
    ASSERT_EQ(lines.size(), 1u) << c.refusal;
    if (c.mended) {
      EXPECT_TRUE(c.mended(stored)) << lines[0];
      // A mended record must now pass the same check that refused it, not just match the
      // predicate.
      EXPECT_TRUE(CheckSettingsValues(c.kind, stored).ok()) << lines[0];
      EXPECT_TRUE(lines[0].ends_with(" is used")) << lines[0];
    } else {
      // With no value to fall back on, such as for a port name or a host port, the record is left
      // exactly as it was, and the line says it cannot run.
      EXPECT_EQ(stored, s) << lines[0];
      EXPECT_TRUE(lines[0].ends_with("kept, it cannot run until changed")) << lines[0];
    }
  }
  // What the kinds do not use is not asked of them: a server's hosts, a server's reconnect wait.
  CConnectionSettings s;
  s.comPort = "COM1";
  s.hosts = {{"h", 0}};
  s.reconnectTimeout = 0;
  // Host port 0 and reconnect wait 0 would both be refused for a client; a server passes because
  // it does not use them.
  EXPECT_TRUE(CheckSettingsValues(EConnectionType::Server, s).ok());
  EXPECT_TRUE(MendStoredSettings(EConnectionType::Server, s).empty());
  // A server's maxconnections below 1 is refused by the server; stored, it is mended.
  s.maxConnections = 0;
  EXPECT_TRUE(CheckSettingsValues(EConnectionType::Server, s).ok());
  EXPECT_EQ(MendStoredSettings(EConnectionType::Server, s).size(), 1u);
  EXPECT_EQ(s.maxConnections, 25);
}

// A request's settings text no port takes is refused; the same element stored is read as the reader
// reads it, to be mended where it is loaded.
TEST(SettingsLimits, AStoredSettingsTextIsReadWhereARequestIsRefused) {
  pugi::xml_document doc;
  // The baud field "abc" is not a number and 9 data bits is not one of 5 to 8, so two fields are
  // wrong while parity and stop bits are fine.
  ASSERT_TRUE(doc.load_string("<connection><type>SERVER</type><name>s</name><port><name>ttyS1</name>"
                              "<settings>abc,N,9,1</settings></port></connection>"));
  CConnectionSettings request;
  EXPECT_FALSE(GUIConnections::ReadConnection(doc.first_child(), request));
  CConnectionSettings stored;
  // In Stored mode the same element is accepted, and bad fields are read as they are instead of
  // causing a refusal.
  const auto read = GUIConnections::ReadConnection(doc.first_child(), stored, GUIConnections::EReading::Stored);
  ASSERT_TRUE(read) << read.error;
  EXPECT_EQ(stored.baudRate, 0);
  EXPECT_EQ(stored.dataBits, 9);
  const auto lines = GUIConnections::MendStoredSettings(*read.kind, stored);
  // One line for the baud rate and one for the data bits; the result shows the mended values 9600
  // and 8 while N and 1 are kept.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(stored.FormatComSettings(), "9600,N,8,1");
}
