// Which COM names the port field offers and proposes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "gui/pages/PortOffer.h"

namespace Gui {
namespace {

// uses says how connections use each name, realPorts lists the names the machine has, shown is the
// displayed connection's port, and removed is the expected remove list.
struct Case {
  const char* what;
  std::map<std::string, PortUse> uses;
  std::vector<std::string> realPorts;
  std::string shown;
  std::string firstFree;
  std::vector<std::string> removed;
};

TEST(PortOfferTest, OfferedNamesAndTheProposal) {
  const Case cases[] = {
      {"nothing used", {}, {}, "", "COM1", {}},
      {"real users stay offered", {{"COM1", PortUse::Real}, {"COM2", PortUse::Real}, {"COM3", PortUse::Virtual}}, {}, "",
       "COM4", {"COM3"}},
      {"a virtual name the machine has as a real port", {{"COM1", PortUse::Real}, {"COM3", PortUse::Virtual}},
       {"COM3"}, "", "COM2", {}},
      {"both kinds", {{"COM1", PortUse::Both}}, {"COM1"}, "", "COM2", {"COM1"}},
      {"the shown connection's own port", {{"COM7", PortUse::Both}, {"COM8", PortUse::Virtual}}, {}, "COM7", "COM1",
       {"COM8"}},
  };
  // The cases check these outcomes: names used only by virtual connections are removed unless the
  // machine has them as real ports or they are the shown port, and names used by real connections
  // stay. firstFree is the lowest name not in use, for example COM4 after COM1 to COM3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PortOffer offer = OfferPorts(
        [&](const std::string& n) { return c.uses.count(n) ? c.uses.at(n) : PortUse::None; },
        [&](const std::string& n) { return std::find(c.realPorts.begin(), c.realPorts.end(), n) != c.realPorts.end(); },
        c.shown);
    EXPECT_EQ(c.firstFree, offer.firstFree);
    EXPECT_EQ(c.removed, offer.remove);
    // In each case add and remove together cover 98 names, and add ends with COM98.
    EXPECT_EQ(98u, offer.add.size() + offer.remove.size());
    EXPECT_EQ("COM98", offer.add.back());
  }
  std::vector<std::string> used;
  // When every name is in real use, firstFree is empty.
  const PortOffer full = OfferPorts([](const std::string&) { return PortUse::Real; }, [](const std::string&) { return false; }, "");
  EXPECT_EQ("", full.firstFree);
}

}  // namespace
}  // namespace Gui
