// The connection manager's lookups and bookkeeping: scratch connection, names, port indexes, ids.
#include <gtest/gtest.h>

#include "Common/RunTimeException.h"
#include "gui/core/ConnManager.h"
#include "tests/gui/core/ConnManagerFixture.h"

namespace PvxTest {
namespace {

struct ConnManagerTableTest : ConnManagerFixture {
  Common::CConnID Enter(EConnectionType kind, CConnectionSettings s) {
    return *manager->AddConnection(CConnManager::CreateConnection(s, s.name, kind), false);
  }
};

// The scratch connection exists from the start under the id "1" with the name
// "__PVX__TEMP_CONNECTION", and that name counts as taken. A reset moves the scratch to a new key
// and kind but keeps the fixed name, so the name typed into the record ("edited") stays free for
// table entries.
TEST_F(ConnManagerTableTest, ScratchConnectionIsFoundByItsKeyAndNameAndTakesTheName) {
  EXPECT_EQ(manager->FindById(Common::CConnID(std::string("1")))->GetName(), "__PVX__TEMP_CONNECTION");
  EXPECT_FALSE(manager->IsNameFree("__PVX__TEMP_CONNECTION"));
  const Common::CConnID key(std::string("999111req"));
  manager->ResetTempConnection(Record("edited", "COM2"), key, EConnectionType::Udp);
  auto scratch = manager->FindById(key);
  ASSERT_TRUE(scratch);
  EXPECT_EQ(scratch->GetType(), EConnectionType::Udp);
  EXPECT_EQ(manager->FindByName("__PVX__TEMP_CONNECTION"), scratch);
  EXPECT_TRUE(manager->IsNameFree("edited"));  // the scratch is not a table entry
  // Kind 3 is refused by the factory (see FactoryRefusesAMissingPortAndUnknownKinds), so this
  // reset, which also passes an empty id, leaves the scratch from the previous reset under its
  // key.
  manager->ResetTempConnection(Record("other", "COM2"), Common::CConnID(), static_cast<EConnectionType>(3));
  EXPECT_EQ(manager->FindById(key), scratch);
  // HasConnections counts table entries only, so the scratch never adds to it.
  EXPECT_EQ(manager->HasConnections(), 0u);
}

// Port names in the COM form fold case, so "COM3" and "com3" are both users of "Com3". "ttyUSB0"
// matches only with its exact case. Connection names are always compared with their case.
TEST_F(ConnManagerTableTest, ComNamesCompareWithoutCaseOtherNamesWithIt) {
  Enter(EConnectionType::Client, Record("a", "COM3"));
  Enter(EConnectionType::Client, Record("b", "com3"));
  Enter(EConnectionType::Client, Record("c", "ttyUSB0"));
  EXPECT_EQ(manager->GetPortUsers("Com3").size(), 2u);
  EXPECT_EQ(manager->GetPortUsers("ttyUSB0").size(), 1u);
  EXPECT_TRUE(manager->GetPortUsers("ttyusb0").empty());
  // 2 is the folded COM3 port plus ttyUSB0; the two COM3 entries share one port.
  EXPECT_EQ(manager->UsedComPortCount(), 2u);
  EXPECT_EQ(manager->FindByName("a")->GetName(), "a");
  EXPECT_FALSE(manager->FindByName("A"));  // connection names keep their case
}

// With every name from COM1 to COM255 taken, in either case, nothing is offered. With one gap,
// that gap is offered in upper case even though the other entries were entered in lower case.
TEST_F(ConnManagerTableTest, FreeComNameIsReportedMissingOnlyWhenAllAreTaken) {
  for (int n = 1; n <= 255; ++n) {
    if (n == 77) continue;
    // Odd numbers get "COM" and even ones "com", for example 3 gives "COM3" and 4 gives "com4".
    Enter(EConnectionType::Client, Record("c" + std::to_string(n), (n % 2 ? "COM" : "com") + std::to_string(n)));
  }
  EXPECT_EQ(manager->PickFreeComName(), std::optional<std::string>("COM77"));
  Enter(EConnectionType::Client, Record("c77", "com77"));
  EXPECT_EQ(manager->PickFreeComName(), std::nullopt);
}

// A mirrored UDP name is built as "UDP client <port> Mirrored". When it is taken, a suffix "_1",
// "_2" and so on is put after the port. With the base name and "_1" to "_99" all taken (a hundred
// candidates), the typed name is left unchanged.
TEST_F(ConnManagerTableTest, MadeNamesSkipTakenOnesAndStopAfterAHundred) {
  CConnectionSettings s = Record("typed", "COM4");
  Enter(EConnectionType::Udp, Record("UDP client COM4 Mirrored", "COM4"));
  manager->MakeConnectionName(s, EConnectionType::Udp, true);
  EXPECT_EQ(s.name, "UDP client COM4_1 Mirrored");
  s.name = "typed";
  // A non-mirrored server name is just the kind and the port, with no "Mirrored" part.
  manager->MakeConnectionName(s, EConnectionType::Server, false);
  EXPECT_EQ(s.name, "Server COM4");
  for (int i = 1; i < 100; ++i) Enter(EConnectionType::Udp, Record("UDP client COM4_" + std::to_string(i) + " Mirrored", "COM4"));
  s.name = "typed";
  manager->MakeConnectionName(s, EConnectionType::Udp, true);
  EXPECT_EQ(s.name, "typed");
}

// The suggestion starts at 5001 and moves past a port a server holds. Asking twice gives the same
// port, so a suggestion reserves nothing. A UDP entry counts its host ports, and counts its own
// port only when hasLocalPort is set.
TEST_F(ConnManagerTableTest, NetworkPortsAreCountedPerKindAndSuggested) {
  EXPECT_EQ(manager->SuggestNetworkPort(), 5001);
  Enter(EConnectionType::Server, Record("srv", "COM1", 5001));
  EXPECT_EQ(manager->SuggestNetworkPort(), 5002);
  EXPECT_EQ(manager->SuggestNetworkPort(), 5002);
  Enter(EConnectionType::Client, Record("cli", "COM2", 5002));  // a client uses no port
  EXPECT_EQ(manager->NetworkPortUse(5002), 0);
  CConnectionSettings udp = Record("udp", "COM3", 9000);
  udp.hosts = {{"127.0.0.1", 7001}, {"127.0.0.2", 7002}};
  const auto udpId = Enter(EConnectionType::Udp, udp);
  EXPECT_EQ(manager->NetworkPortUse(9000), 0);
  EXPECT_EQ(manager->NetworkPortUse(7001), 1);
  udp.name = "udp2";
  udp.hasLocalPort = true;
  // This second entry copies the first one's hosts and port but also sets hasLocalPort, so 9000 is
  // counted once.
  Enter(EConnectionType::Udp, udp);
  EXPECT_EQ(manager->NetworkPortUse(9000), 1);
  manager->DeleteConnection(udpId);  // not linked: the entry still goes
  EXPECT_EQ(manager->NetworkPortUse(7001), 0);
  EXPECT_EQ(manager->NetworkPortUse(9000), 1);
  Enter(EConnectionType::Server, Record("high", "COM5", 65000));
  EXPECT_EQ(manager->SuggestNetworkPort(), 5001);  // nothing free below 65000 above the last one
}

// An unknown kind makes the factory return nothing. An empty port name throws CRunTimeException
// with code 4, and the message carries the connection's name.
TEST_F(ConnManagerTableTest, FactoryRefusesAMissingPortAndUnknownKinds) {
  EXPECT_FALSE(CConnManager::CreateConnection(Record("x", "COM1"), "x", static_cast<EConnectionType>(3)));
  try {
    CConnManager::CreateConnection(Record("noport", ""), "noport", EConnectionType::Client);
    ADD_FAILURE() << "no exception";
  } catch (const CRunTimeException& e) {
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(e.wideMessage, "noport");
  }
}

// 2000 ids are checked for uniqueness. None is "1", the scratch connection's starting id, and none
// begins with "999111", the prefix of the scratch key used in the first test.
TEST_F(ConnManagerTableTest, IdsAreNeverTheScratchKeyOrAMirrorKeyOrRepeated) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto id = Enter(EConnectionType::Client, Record("c" + std::to_string(i), "COM1"));
    EXPECT_TRUE(seen.insert(id.Text()).second);
    EXPECT_NE(id.Text(), "1");
    EXPECT_FALSE(id.Text().starts_with("999111"));
  }
}

}  // namespace
}  // namespace PvxTest
