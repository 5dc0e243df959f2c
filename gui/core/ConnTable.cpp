// CConnTable: the front end's copy of the service's connections and its indexes.
#include "gui/core/ConnTable.h"

#include <algorithm>

#include "gui/core/ComPortNames.h"

namespace Gui {

// Duplicates are kept: a UDP record without a local port whose hosts have ports 7000, 7000 and 0
// gives {7000, 7000}, which UseNetworkPorts then counts twice.
std::vector<uint16_t> NetworkPortsOf(const GUIConnections::CConnection& connection) {
  const CConnectionSettings& s = connection.GetSettings();
  std::vector<uint16_t> ports;
  switch (connection.GetType()) {
    case EConnectionType::Server:
      ports.push_back(s.localPort);
      break;
    case EConnectionType::Udp:
      if (s.hasLocalPort) {
        ports.push_back(s.localPort);
      } else {
        for (const auto& host : s.hosts) {
          // Checked before the cast, which would otherwise wrap: 70000 would become 4464.
          if (host.port > 0 && host.port <= 65535)
            ports.push_back(static_cast<uint16_t>(host.port));
        }
      }
      break;
    case EConnectionType::Client:
      break;
  }
  return ports;
}

// Both calls read entry.connection before the move into the vector empties the local. An id
// already present in the table is not checked for.
void CConnTable::Append(CConnEntry entry) {
  Register(entry.connection);
  UseNetworkPorts(*entry.connection);
  entries_.push_back(std::move(entry));
}

std::optional<CConnEntry> CConnTable::Remove(std::string_view idText) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const CConnEntry& e) { return e.id.Text() == idText; });
  if (it == entries_.end()) return std::nullopt;
  // The entry is moved out before erase destroys its slot. The returned entry keeps its count, so
  // the connection lives on for the index updates below.
  CConnEntry entry = std::move(*it);
  entries_.erase(it);
  Unregister(entry.connection);
  ReleaseNetworkPorts(*entry.connection);
  return entry;
}

bool CConnTable::Replace(std::string_view idText, ConnectionPtr connection) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const CConnEntry& e) { return e.id.Text() == idText; });
  // A null connection is refused too, and either refusal changes nothing.
  if (it == entries_.end() || !connection) return false;
  // The old record is released before the new one is counted. A port shared by the old and new
  // record therefore drops to zero, is erased, and comes back at 1.
  Unregister(it->connection);
  ReleaseNetworkPorts(*it->connection);
  it->connection = std::move(connection);
  Register(it->connection);
  UseNetworkPorts(*it->connection);
  return true;
}

void CConnTable::Clear() {
  for (const auto& entry : entries_) {
    Unregister(entry.connection);
    ReleaseNetworkPorts(*entry.connection);
  }
  entries_.clear();
}

const CConnEntry* CConnTable::FindById(std::string_view idText) const {
  for (const auto& entry : entries_) {
    if (entry.id.Text() == idText) return &entry;
  }
  return nullptr;
}

const CConnEntry* CConnTable::FindByName(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.connection->GetName() == name) return &entry;
  }
  return nullptr;
}

ConnectionSet CConnTable::PortUsers(std::string_view portName) const {
  auto it = portUsers_.find(NormalizePortName(portName));
  return it == portUsers_.end() ? ConnectionSet{} : it->second;
}

int32_t CConnTable::NetworkPortUse(uint16_t port) const {
  auto it = networkPortUse_.find(port);
  return it == networkPortUse_.end() ? 0 : it->second;
}

// Example: with 5001 and 5002 in use and lastNetworkPort_ at 5001, the loop stops at 5003, which
// is returned and kept. The loop tests ports up to 65000 itself. When lastNetworkPort_ is already
// 65000 or above and in use, 5001 comes back untested.
uint16_t CConnTable::SuggestNetworkPort() {
  if (!networkPortUse_.count(lastNetworkPort_)) return lastNetworkPort_;
  while (lastNetworkPort_ < kLastSuggestedPort) {
    ++lastNetworkPort_;
    if (!networkPortUse_.count(lastNetworkPort_)) return lastNetworkPort_;
  }
  return kFirstNetworkPort;
}

void CConnTable::Register(const ConnectionPtr& connection) {
  portUsers_[NormalizePortName(connection->GetSettings().comPort)].insert(connection);
}

// The connection's comPort is not looked up; every port set is scanned until the one holding it is
// found. The return right after erase(it) matters, because that iterator is then invalid.
void CConnTable::Unregister(const ConnectionPtr& connection) {
  for (auto it = portUsers_.begin(); it != portUsers_.end(); ++it) {
    if (it->second.erase(connection) != 0) {
      if (it->second.empty()) portUsers_.erase(it);
      return;
    }
  }
}

// lastNetworkPort_ ends on the last port listed, which is where the next suggestion starts. A
// client lists no ports and leaves it unchanged.
void CConnTable::UseNetworkPorts(const GUIConnections::CConnection& connection) {
  for (uint16_t port : NetworkPortsOf(connection)) {
    ++networkPortUse_[port];
    lastNetworkPort_ = port;
  }
}

void CConnTable::ReleaseNetworkPorts(const GUIConnections::CConnection& connection) {
  for (uint16_t port : NetworkPortsOf(connection)) {
    auto it = networkPortUse_.find(port);
    if (it == networkPortUse_.end()) continue;
    if (--it->second < 1) networkPortUse_.erase(it);
  }
}

}  // namespace Gui
