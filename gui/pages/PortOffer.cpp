// The COM names the editors' port field offers.
#include "gui/pages/PortOffer.h"

#include <set>

namespace Gui {

// Each user sets one flag for its own kind, so a set mixing real and virtual users gives Both and
// an empty set gives None.
PortUse UseOf(const ConnectionSet& users) {
  bool real = false;
  bool virt = false;
  for (const ConnectionPtr& user : users)
    (user->GetSettings().isVirtual ? virt : real) = true;
  if (real && virt)
    return PortUse::Both;
  return real ? PortUse::Real : virt ? PortUse::Virtual : PortUse::None;
}

PortOffer OfferPorts(const std::function<PortUse(const std::string&)>& useOf,
                     const std::function<bool(const std::string&)>& isRealPort,
                     const std::string& shownPort, const std::vector<std::string>& machinePorts,
                     const std::vector<std::string>& listed) {
  PortOffer offer;
  std::set<std::string> candidates;
  const auto consider = [&](const std::string& name, bool proposable) {
    // A name met again (COM5 also among the machine's ports) is skipped, so each candidate lands
    // in add or remove at most once, at its first position.
    if (!candidates.insert(name).second)
      return;
    const PortUse use = useOf(name);
    bool keep = false;
    if (use == PortUse::None) {
      // Only the COM1..COM98 pass may propose, and firstFree is set once, so it is the lowest free
      // COMn: with COM1 Real and COM2 None it is COM2.
      if (proposable && offer.firstFree.empty())
        offer.firstFree = name;
      keep = true;
    } else if (name == shownPort || use == PortUse::Real) {
      keep = true;
    } else if (use == PortUse::Virtual) {
      // A virtual-only name stays just when the machine has that real port, so a real-port
      // connection could still take it.
      keep = isRealPort(name);
    }
    (keep ? offer.add : offer.remove).push_back(name);
  };
  for (int n = 1; n <= kLastOfferedCom; ++n)
    consider("COM" + std::to_string(n), true);
  for (const std::string& name : machinePorts)
    consider(name, false);
  // Listed names outside every candidate pass are dropped, except the shown port, which stays
  // offered even when its device is gone.
  for (const std::string& name : listed)
    if (candidates.count(name) == 0 && name != shownPort)
      offer.remove.push_back(name);
  return offer;
}

}  // namespace Gui
