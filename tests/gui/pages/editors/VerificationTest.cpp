// The record checks of the editors with their exact texts, against a connection table the test
// fills, and the parse of a typed listening port.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include "gui/core/ConnManager.h"
#include "gui/pages/Verification.h"
#include "support/PtyPair.h"
#include "support/TempFolder.h"

namespace Gui {
namespace {

using namespace Verification;

// What a check gave: "" when it passed, else the text (or "cast" for a conversion error).
template <class F>
std::string Outcome(F&& check) {
  // Only these two exception types are turned into text; any other exception escapes and fails the
  // test.
  try {
    check();
    return "";
  } catch (const CVerifyException& e) {
    return e.message;
  } catch (const boost::bad_lexical_cast&) {
    return "cast";
  }
}

// Builds names from multi-byte characters, so the length limit can be tried on texts whose byte
// and character counts differ.
std::string Repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Only the name, port and virtual flag are set; every other field keeps its default.
CConnectionSettings Record(std::string name, std::string port, bool isVirtual = false) {
  CConnectionSettings r;
  r.name = std::move(name);
  r.comPort = std::move(port);
  r.isVirtual = isVirtual;
  return r;
}

// The manager gets a pipe path and a tty class folder that do not exist in the temp folder, and no
// worker, so the checks run against the table the test fills.
struct TableFixture : ::testing::Test {
  PvxTest::TempFolder temp;
  // The options come from a lambda called in place, because they need `temp`. `temp` is declared
  // first, so it is built before the manager.
  CConnManager manager{[this] {
    CConnManager::Options o;
    o.pipePath = temp / "none";
    o.startWorker = false;
    o.ttyClassDir = temp / "no-sysfs";
    return o;
  }()};
  ConnectionPtr Add(const CConnectionSettings& r) {
    // The connection takes the record's name. It is returned so a case can pass it as the one
    // being edited.
    ConnectionPtr c = CConnManager::CreateConnection(r, r.name, EConnectionType::Client);
    manager.AddConnection(c, false);
    return c;
  }
};

TEST_F(TableFixture, ConnectionNameAndPortChecks) {
  // Editing cases pass this connection, so its own name and port do not count as taken.
  const ConnectionPtr onlyReal = Add(Record("Lab", "COM3"));
  // COM5 gets both a real and a virtual user, so a new port on COM5 collides whichever kind it is.
  Add(Record("Both real", "COM5"));
  Add(Record("Both virtual", "COM5", true));
  struct Case {
    CConnectionSettings record;
    std::optional<std::string> oldName;
    bool editing;
    ConnectionPtr edited;
    std::string expected;
  };
  // A reserved name is reported as taken although no connection of that name is added. The length
  // results fit a limit of 260 UTF-16 units: 260 Zhe (520 bytes) pass, 130 emoji at two units each
  // pass, and 131 fail. A cut UTF-8 sequence counts as a control character. Port clashes ignore
  // case ("com3" hits COM3), echo the typed name and report only a user of the same kind. So a
  // virtual COM3 passes while COM3 has only a real user.
  const Case cases[] = {
      {Record("", "COM1"), std::nullopt, false, nullptr, kNameEmpty},
      {Record("Lab", "COM1"), std::nullopt, false, nullptr, kNameTaken},
      {Record("__PVX__TEMP_CONNECTION", "COM1"), std::nullopt, false, nullptr, kNameTaken},
      {Record("Lab", "COM3"), std::string("Lab"), true, onlyReal, ""},  // its own name, its own port
      {Record("Both real", "COM3"), std::string("Lab"), true, onlyReal, kNameTaken},
      {Record("a#b", "COM1"), std::nullopt, false, nullptr, kNameSymbols},
      {Record("a!b", "COM1"), std::nullopt, false, nullptr, kNameSymbols},
      {Record("a-b", "COM1"), std::nullopt, false, nullptr, ""},
      {Record("   ", "COM1"), std::nullopt, false, nullptr, ""},
      // Names the service keeps and brings back pass; the ones it cannot keep are refused here.
      {Record(" a\\b ", "COM1"), std::nullopt, false, nullptr, ""},
      {Record(std::string(260, 'x'), "COM1"), std::nullopt, false, nullptr, ""},
      {Record(std::string(261, 'x'), "COM1"), std::nullopt, false, nullptr, kNameTooLong},
      {Record(Repeat("\xD0\x96", 260), "COM1"), std::nullopt, false, nullptr, ""},  // Cyrillic Zhe
      {Record(Repeat("\xF0\x9F\x98\x80", 130), "COM1"), std::nullopt, false, nullptr, ""},  // emoji
      {Record(Repeat("\xF0\x9F\x98\x80", 131), "COM1"), std::nullopt, false, nullptr, kNameTooLong},
      {Record("esc\x1b here", "COM1"), std::nullopt, false, nullptr, kNameControl},
      {Record("cut\xD0", "COM1"), std::nullopt, false, nullptr, kNameControl},
      {Record("New", "COM3", true), std::nullopt, false, nullptr, ""},
      {Record("New", "COM3"), std::nullopt, false, nullptr, "Port COM3 [Real] is already in use"},
      {Record("New", "com3"), std::nullopt, false, nullptr, "Port com3 [Real] is already in use"},
      {Record("New", "COM5", true), std::nullopt, false, nullptr, "Port COM5 [Virtual] is already in use"},
      {Record("Lab", "COM3", true), std::string("Lab"), true, onlyReal, ""},
      {Record("New", "COM%s%d"), std::nullopt, false, nullptr, kPortSymbols},
      {Record("New", ""), std::nullopt, false, nullptr, kPortEmpty},
      {Record("New", "COM 1"), std::nullopt, false, nullptr, kPortSymbols},
  };
  for (const Case& c : cases) {
    // The trace names the record, since several cases share a port.
    SCOPED_TRACE(c.record.name + " on " + c.record.comPort);
    EXPECT_EQ(c.expected, Outcome([&] { CheckConnection(c.record, c.oldName, c.editing, c.edited, manager); }));
  }
}

// A device in the device folder is a real port: no virtual port is made on its name, but a
// virtual port made before the device came stays editable.
TEST(VerificationTest, NoVirtualPortOnTheNameOfARealOne) {
  // Names are linked to one pseudo-terminal under the temp folder's dev folder, so they stand as
  // the machine's devices.
  PvxTest::TempFolder temp;
  temp.UseForLocations();
  PvxTest::PtyPair adapter;
  ASSERT_TRUE(adapter.Ok());
  ASSERT_TRUE(adapter.Link(temp / "dev", "ttyUSB3"));
  // A second link gives a COM-style name, so matching is tried on both name forms.
  ASSERT_TRUE(adapter.Link(temp / "dev", "COM4"));
  CConnManager::Options o;
  o.pipePath = temp / "none";
  o.startWorker = false;
  CConnManager manager(o);
  // These connections are never added to the manager; they serve only as the record being edited.
  const auto make = [](const CConnectionSettings& r) {
    return CConnManager::CreateConnection(r, r.name, EConnectionType::Client);
  };
  const ConnectionPtr virtualBefore = make(Record("Old", "ttyUSB3", true));
  const ConnectionPtr realBefore = make(Record("Real", "ttyUSB3"));
  const ConnectionPtr virtualElsewhere = make(Record("Moved", "COM9", true));
  // A virtual port on a device name passes only when the edited record was already virtual on that
  // same port. A real record turned virtual, or a virtual one moved onto the device, is refused.
  // "com4" is refused against the device COM4, and the message keeps the typed case.
  const std::string refusedUsb =
      "Port ttyUSB3 is a real serial port of this machine: it cannot be created as a virtual port";
  const struct {
    CConnectionSettings record;
    ConnectionPtr edited;
    std::string expected;
  } cases[] = {
      {Record("New", "ttyUSB3", true), nullptr, refusedUsb},
      {Record("New", "ttyUSB3"), nullptr, ""},
      {Record("New", "COM9", true), nullptr, ""},
      {Record("New", "com4", true), nullptr,
       "Port com4 is a real serial port of this machine: it cannot be created as a virtual port"},
      {Record("Old", "ttyUSB3", true), virtualBefore, ""},
      {Record("Real", "ttyUSB3", true), realBefore, refusedUsb},
      {Record("Moved", "ttyUSB3", true), virtualElsewhere, refusedUsb},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, Outcome([&] { CheckVirtualPort(c.record, c.edited, manager); }))
        << c.record.name << " on " << c.record.comPort;
}

TEST(VerificationTest, PortNames) {
  // The empty name passes here; emptiness is reported by the record check as kPortEmpty.
  for (const char* good : {"COM10", "my_port_0", "X", ""})
    EXPECT_EQ("", Outcome([&] { CheckPortName(good); })) << good;
  // Hyphen, space, a non-ASCII letter and a path with a slash are each refused with the same text.
  for (const char* bad : {"COM-1", "COM 1", "COM\xC3\x84", "tty/../x"})
    EXPECT_EQ(kPortSymbols, Outcome([&] { CheckPortName(bad); })) << bad;
}

// Each case changes a default record, so defaults decide some cases. The default hosts are empty,
// and "break 10000" passes on the default timeout. Host ports must be 1..65535. An empty host name
// passes the range check but not CheckHostNames, while a blank one passes both. 100 hosts pass and
// 101 fail. maxConnections must be 1..1024.
TEST(VerificationTest, RecordChecksInTheirOrderOfTexts) {
  using Check = void (*)(const CConnectionSettings&);
  struct Case {
    const char* what;
    Check check;
    std::function<void(CConnectionSettings&)> change;
    std::string expected;
  };
  // Authentication without a password fails. In send modes, mode 4 with -1 fails as a char code
  // and mode 1 with -2 as a parameter, while mode 2 takes 100000.
  const Case cases[] = {
      {"no hosts", CheckRemoteHosts, [](auto&) {}, kHostsEmpty},
      {"port 0", CheckRemoteHosts, [](auto& r) { r.hosts = {{"a", 1}, {"b", 0}}; }, kNetworkPort},
      {"port 70000", CheckRemoteHosts, [](auto& r) { r.hosts = {{"a", 70000}}; }, kNetworkPort},
      {"empty host name", CheckRemoteHosts, [](auto& r) { r.hosts = {{"", 65535}}; }, ""},
      {"client host without a name", CheckHostNames, [](auto& r) { r.hosts = {{"a", 1}, {"", 5001}}; }, kHostsEmpty},
      {"client host of blanks", CheckHostNames, [](auto& r) { r.hosts = {{" ", 5001}}; }, ""},
      {"client hosts named", CheckHostNames, [](auto& r) { r.hosts = {{"a", 1}, {"::1", 2}}; }, ""},
      {"100 hosts", CheckRemoteHosts, [](auto& r) { r.hosts.assign(100, {"h", 1}); }, ""},
      {"101 hosts", CheckRemoteHosts, [](auto& r) { r.hosts.assign(101, {"h", 1}); }, kTooManyHosts},
      {"break 0", CheckBreakTimeout, [](auto& r) { r.inactivityBreak = true, r.inactivityTimeout = 0; }, kBreakTimeout},
      {"break 10000", CheckBreakTimeout, [](auto& r) { r.inactivityBreak = true; }, ""},
      {"no break, 0", CheckBreakTimeout, [](auto& r) { r.inactivityTimeout = 0; }, ""},
      {"max 0", CheckMaxConnections, [](auto& r) { r.maxConnections = 0; }, kMaxConnections},
      {"max -5", CheckMaxConnections, [](auto& r) { r.maxConnections = -5; }, kMaxConnections},
      {"max 1025", CheckMaxConnections, [](auto& r) { r.maxConnections = 1025; }, kMaxConnections},
      {"max 1024", CheckMaxConnections, [](auto& r) { r.maxConnections = 1024; }, ""},
      {"max 1", CheckMaxConnections, [](auto& r) { r.maxConnections = 1; }, ""},
      {"password", CheckPassword, [](auto& r) { r.authenticate = true; }, kPassword},
      {"no password needed", CheckPassword, [](auto&) {}, ""},
      {"char code", CheckSendModes, [](auto& r) { r.sendModes = {{4, -1}}; }, kCharCode},
      {"parameter", CheckSendModes, [](auto& r) { r.sendModes = {{1, -2}}; }, kSendParameter},
      {"modes pass", CheckSendModes, [](auto& r) { r.sendModes = {{4, 255}, {3, 0}, {2, 100000}}; }, ""},
  };
  for (const Case& c : cases) {
    // A fresh record per case keeps one case's change from reaching the next.
    CConnectionSettings r;
    c.change(r);
    EXPECT_EQ(c.expected, Outcome([&] { c.check(r); })) << c.what;
  }
}

TEST(VerificationTest, TypedListeningPort) {
  // Leading zeros are accepted and read as decimal 80. A plus sign, a minus number, 0 and anything
  // above 65535 give the port text. Empty text, trailing letters, a leading space or a lone minus
  // escape as a cast error.
  const std::pair<const char*, std::string> cases[] = {
      {"5001", ""}, {"65535", ""}, {"00080", ""}, {"+5001", kNetworkPort}, {"-1", kNetworkPort},
      {"0", kNetworkPort}, {"70000", kNetworkPort}, {"99999999999999999999", kNetworkPort}, {"", "cast"},
      {"12a", "cast"}, {" 80", "cast"}, {"-", "cast"}};
  for (const auto& [text, expected] : cases) {
    // The text is copied into a plain variable that the lambda captures by value.
    const char* typed = text;
    EXPECT_EQ(expected, Outcome([typed] { ParseNetworkPort(typed); })) << text;
  }
  EXPECT_EQ(80, ParseNetworkPort("00080"));
}

}  // namespace
}  // namespace Gui
