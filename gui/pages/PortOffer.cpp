// The COM names the editors' port field offers.
#include "gui/pages/PortOffer.h"

namespace Gui {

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
                     const std::function<bool(const std::string&)>& isRealPort, const std::string& shownPort) {
  PortOffer offer;
  for (int n = 1; n <= kLastOfferedCom; ++n) {
    const std::string name = "COM" + std::to_string(n);
    const PortUse use = useOf(name);
    bool keep = false;
    if (use == PortUse::None) {
      if (offer.firstFree.empty())
        offer.firstFree = name;
      keep = true;
    } else if (name == shownPort || use == PortUse::Real) {
      keep = true;
    } else if (use == PortUse::Virtual) {
      keep = isRealPort(name);
    }
    (keep ? offer.add : offer.remove).push_back(name);
  }
  return offer;
}

}  // namespace Gui
