// Which COM names the editors' port field offers and which one it proposes for a new connection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/core/ConnTable.h"

namespace Gui {

// Who uses a COM name: nobody, real-port connections only, virtual-port ones only, or both kinds.
enum class PortUse { None, Real, Virtual, Both };

PortUse UseOf(const ConnectionSet& users);

struct PortOffer {
  // Names to offer: COM1 to COM98, then the machine's others, in order.
  std::vector<std::string> add;
  std::vector<std::string> remove;  // names to take out of the list
  std::string firstFree;            // the first name nobody uses; empty when none
};

inline constexpr int kLastOfferedCom = 98;

// The candidates are COM1 to COM98, then the machine's real ports (`machinePorts`, in their order)
// that are not among those. A name stays offered while a connection of the other kind could still
// use it: unused names, names used by real-port connections, names used by virtual-port ones when
// the machine has that real port, and `shownPort` (the port of the connection the page shows;
// empty for a new one). A name used by both kinds is taken out, and so is any name of `listed`
// (the names the list holds now) that is no longer a candidate (a device that went away), unless
// it is `shownPort`. Only a COM name is proposed.
PortOffer OfferPorts(const std::function<PortUse(const std::string&)>& useOf,
                     const std::function<bool(const std::string&)>& isRealPort,
                     const std::string& shownPort,
                     const std::vector<std::string>& machinePorts = {},
                     const std::vector<std::string>& listed = {});

}  // namespace Gui
