// The status element a running connection writes into STAT and LIST replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "connections/ConnectionSettings.h"
#include "connections/RemoteHostStat.h"
#include "platform/Result.h"

// The `state` of a status element's `port`. The numbers travel on the control channel and never
// change.
namespace PortState {
inline constexpr int32_t kNoVirtualPort = 0;    // the virtual port is not made yet
inline constexpr int32_t kVirtualPortIdle = 1;  // made, no application holds it
inline constexpr int32_t kOpen = 2;  // real port open, or an application holds the virtual one
inline constexpr int32_t kRealPortClosed = 3;
}  // namespace PortState

// The `state` of a status element's `serverstate`, as server and UDP protocols report it. The
// numbers travel on the control channel and never change.
namespace ServerState {
// A virtual port with a port-open condition that no application holds yet.
inline constexpr int32_t kWaitingForApplication = 0;
inline constexpr int32_t kListening = 2;     // UDP: bound
inline constexpr int32_t kFull = 3;          // as many clients as allowed
inline constexpr int32_t kNotListening = 4;  // UDP: not bound
}  // namespace ServerState

namespace GUIConnections {

// One socket of the connection as the status reports it.
struct SRemoteHostReport {
  std::string host;   // client, UDP: the host as configured; server: the client's address
  uint16_t port = 0;  // not written for a server's clients
  int32_t state = 0;  // client: 1 connected, 0 not; UDP: always 1; not written for a server
  int64_t sent = 0;
  int64_t recv = 0;
  std::chrono::system_clock::time_point time;  // connect time
  // Client: why the host's last connect attempt failed, while it is not connected (empty: it did
  // not fail, or it connected since): the code (an errno, or a proxy code 12002, 12009, 12031,
  // 12033, 12165), the reason with the proxy's answer, and when. Written as the added attributes
  // `error`, `errortext` and `errortime` of the host's `remotehost`; readers that do not know
  // them pass them by.
  int32_t failureCode = 0;
  std::string failure{};
  std::chrono::system_clock::time_point failureTime{};
};

// What the running connection and its protocol know when a status is asked for.
struct SStatusReport {
  int32_t portState = PortState::kRealPortClosed;
  std::string portSettings;  // the port's current COM settings text
  std::string app;           // the application holding the virtual port; empty: none known
  std::string portName;      // the configured COM port name
  int64_t sent = 0;
  int64_t recv = 0;
  std::vector<SRemoteHostReport> hosts;
  int32_t serverState = ServerState::kNotListening;  // UDP: kListening or kNotListening
  int32_t activeConnections = 0;  // server only
};

// Appends `status` to the connection node: `port` (state, settings, app when known) with `name`,
// `stat` (sent, recv), then the kind's part. Texts are written as given: the caller passes texts
// the builder accepts (port and host names come from a record that was written already).
pugi::xml_node WriteStatus(pugi::xml_node connection, EConnectionType kind,
                           const SStatusReport& report);

// Reads one `remotehost` element into the entry: `host`, `sent` and `recv` (0 when absent) and
// `time` (none when absent or not a date); with `withPortAndState` (client, UDP) also `port` and
// `state` (0 when absent). Fails, naming the element, on a port outside 0..65535; the entry may
// then hold part of the element. Which attributes a kind requires before reading is its own rule.
Platform::Result ReadRemoteHost(pugi::xml_node element, bool withPortAndState,
                                CRemoteHostStat& entry);

}  // namespace GUIConnections
