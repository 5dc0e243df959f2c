// Which COM names the port field offers and proposes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "gui/pages/PortOffer.h"

namespace Gui {
namespace {

struct Case {
  const char* what;
  std::map<std::string, PortUse> uses;
  std::vector<std::string> realPorts;  // the machine's real ports, in the scan's order
  std::string shown;
  std::string firstFree;
  std::vector<std::string> removed;
  std::vector<std::string> offeredAfterCom;  // what the list holds after the COM names
};

TEST(PortOfferTest, OfferedNamesAndTheProposal) {
  const Case cases[] = {
      {"nothing used", {}, {}, "", "COM1", {}, {}},
      {"real users stay offered", {{"COM1", PortUse::Real}, {"COM2", PortUse::Real}, {"COM3", PortUse::Virtual}}, {}, "",
       "COM4", {"COM3"}, {}},
      {"a virtual name the machine has as a real port", {{"COM1", PortUse::Real}, {"COM3", PortUse::Virtual}},
       {"COM3"}, "", "COM2", {}, {}},
      {"both kinds", {{"COM1", PortUse::Both}}, {"COM1"}, "", "COM2", {"COM1"}, {}},
      {"the shown connection's own port", {{"COM7", PortUse::Both}, {"COM8", PortUse::Virtual}}, {}, "COM7", "COM1",
       {"COM8"}, {}},
      // The machine's ttys are offered beside the COM names, never proposed, and follow the same
      // rule: one that both kinds use goes, one a real connection uses stays for a virtual one.
      {"the machine's own ports", {{"ttyS0", PortUse::Both}, {"ttyUSB1", PortUse::Real}, {"ttyACM0", PortUse::Virtual}},
       {"ttyUSB0", "ttyS0", "ttyUSB1", "ttyACM0", "COM3"}, "", "COM1", {"ttyS0"}, {"ttyUSB0", "ttyUSB1", "ttyACM0"}},
      {"a new page never proposes a real tty", {{"ttyUSB0", PortUse::None}}, {"ttyUSB0"}, "", "COM1", {}, {"ttyUSB0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PortOffer offer = OfferPorts(
        [&](const std::string& n) { return c.uses.count(n) ? c.uses.at(n) : PortUse::None; },
        [&](const std::string& n) { return std::find(c.realPorts.begin(), c.realPorts.end(), n) != c.realPorts.end(); },
        c.shown, c.realPorts);
    EXPECT_EQ(c.firstFree, offer.firstFree);
    EXPECT_EQ(c.removed, offer.remove);
    const auto afterCom = std::find(offer.add.begin(), offer.add.end(), "COM98");
    ASSERT_NE(afterCom, offer.add.end());
    EXPECT_EQ(c.offeredAfterCom, std::vector<std::string>(afterCom + 1, offer.add.end()));
    const auto removedTtys = std::count_if(c.removed.begin(), c.removed.end(), [](const std::string& n) { return !n.starts_with("COM"); });
    EXPECT_EQ(98u + c.offeredAfterCom.size() + static_cast<size_t>(removedTtys), offer.add.size() + offer.remove.size());
  }
  std::vector<std::string> used;
  const PortOffer full = OfferPorts([](const std::string&) { return PortUse::Real; }, [](const std::string&) { return false; }, "");
  EXPECT_EQ("", full.firstFree);
}

// A device that went away leaves the list, unless it is the port of the connection shown; the COM
// names and the ports still there stay.
TEST(PortOfferTest, PortsThatWentAwayLeaveTheList) {
  const std::vector<std::string> listed = {"COM1", "COM99", "ttyUSB0", "ttyUSB1", "ttyACM0"};
  const auto none = [](const std::string&) { return PortUse::None; };
  const auto real = [](const std::string& n) { return n == "ttyUSB1"; };
  const PortOffer offer = OfferPorts(none, real, "ttyACM0", {"ttyUSB1"}, listed);
  EXPECT_EQ((std::vector<std::string>{"COM99", "ttyUSB0"}), offer.remove);
  EXPECT_NE(std::find(offer.add.begin(), offer.add.end(), "ttyUSB1"), offer.add.end());
}

}  // namespace
}  // namespace Gui
