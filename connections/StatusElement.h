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

namespace GUIConnections {

// One socket of the connection as the status reports it.
struct SRemoteHostReport {
  std::string host;   // client, UDP: the host as configured; server: the client's address
  uint16_t port = 0;  // not written for a server's clients
  int32_t state = 0;  // client: 1 connected, 0 not; UDP: always 1; not written for a server
  int64_t sent = 0;
  int64_t recv = 0;
  std::chrono::system_clock::time_point time;  // connect time
};

// What the running connection and its protocol know when a status is asked for.
struct SStatusReport {
  int32_t portState = 3;  // 0 no virtual port, 1 virtual port not open, 2 open, 3 real port closed
  std::string portSettings;  // the port's current COM settings text
  std::string app;           // the application holding the virtual port; empty: none known
  std::string portName;      // the configured COM port name
  int64_t sent = 0;
  int64_t recv = 0;
  std::vector<SRemoteHostReport> hosts;
  int32_t serverState = 4;        // server: 0 waiting, 2 listening, 3 full, 4 not open; UDP: 2 or 4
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
Platform::Result ReadRemoteHost(pugi::xml_node element, bool withPortAndState, CRemoteHostStat& entry);

}  // namespace GUIConnections
