// CConnTable: the front end's copy of the service's connections and its two indexes (COM port
// users, network port use counts).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Common/ConnId.h"
#include "Common/RefCounter.h"
#include "connections/Connection.h"

namespace Gui {

using ConnectionPtr = Common::Ptr<GUIConnections::CConnection>;
using ConnectionSet = std::set<ConnectionPtr>;

// One table entry: the key the pages name the connection by, and the connection. A copy holds its
// own count on the connection.
struct CConnEntry {
  Common::CConnID id;
  ConnectionPtr connection;
};

// The network ports a connection uses: a server its localPort; a UDP connection its localPort when
// hasLocalPort is set, else the port of each host (ports outside 1..65535 are not counted); a
// client none.
std::vector<uint16_t> NetworkPortsOf(const GUIConnections::CConnection& connection);

// Not thread-safe: the connection manager's lock guards it. Connection objects are never changed
// here; a changed connection is replaced by a new object (Replace), so a reader holding the old one
// keeps a consistent record.
//
// Invariants: each entry's connection is registered exactly once in the port index, under the
// normalised form of its record's comPort (NormalizePortName), and the index holds no other
// connection and no empty set; the network counts are, per port, the number of entries that use it
// (never below 1).
class CConnTable {
 public:
  static constexpr uint16_t kFirstNetworkPort = 5001;
  static constexpr uint16_t kLastSuggestedPort = 65000;

  const std::vector<CConnEntry>& Entries() const { return entries_; }
  size_t Size() const { return entries_.size(); }

  // Appends the entry, registers its connection and counts its network ports.
  void Append(CConnEntry entry);
  // Takes the entry with that id text out (unregistering and releasing it); none when absent.
  std::optional<CConnEntry> Remove(std::string_view idText);
  // Gives the entry with that id text a new connection object, moving its registration and network
  // counts from the old record to the new one. False when no entry has the id text.
  bool Replace(std::string_view idText, ConnectionPtr connection);
  // Takes every entry out.
  void Clear();

  // Exact comparisons of id text and name.
  const CConnEntry* FindById(std::string_view idText) const;
  const CConnEntry* FindByName(std::string_view name) const;

  // The users of a port, the name compared in its normalised form; empty when none.
  ConnectionSet PortUsers(std::string_view portName) const;
  bool PortInUse(std::string_view portName) const { return !PortUsers(portName).empty(); }
  size_t UsedPortCount() const { return portUsers_.size(); }
  // How many entries use the network port (0 when none).
  int32_t NetworkPortUse(uint16_t port) const;
  size_t UsedNetworkPortCount() const { return networkPortUse_.size(); }

  // The last port counted or suggested when it is not in use; else the next unused port above it
  // (remembered), or 5001 when there is none below 65000 (5001 is then not tested).
  uint16_t SuggestNetworkPort();

 private:
  void Register(const ConnectionPtr& connection);
  void Unregister(const ConnectionPtr& connection);
  void UseNetworkPorts(const GUIConnections::CConnection& connection);
  void ReleaseNetworkPorts(const GUIConnections::CConnection& connection);

  std::vector<CConnEntry> entries_;                  // in the order they were entered
  std::map<std::string, ConnectionSet> portUsers_;   // normalised port name -> its users
  std::map<uint16_t, int32_t> networkPortUse_;       // network port -> entries using it
  uint16_t lastNetworkPort_ = kFirstNetworkPort;
};

}  // namespace Gui
