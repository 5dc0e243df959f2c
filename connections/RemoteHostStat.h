// CRemoteHostStat: one remote host of a connection as its last status element reported it.
#pragma once

#include <cstdint>
#include <string>

namespace GUIConnections {

struct CRemoteHostStat {
  std::string host;  // the configured host (client, UDP) or the client's address (server)
  uint16_t port = 0;
  int32_t state = 0;  // client: 1 connected, 0 not; UDP: always 1
  int64_t sent = 0;   // bytes; 64 bits so counters past 2 GiB stay right
  int64_t recv = 0;
  std::string time;   // the connect time as the status carried it ("dd/mm/yyyy hh:mm:ss")
  bool operator==(const CRemoteHostStat&) const = default;
};

}  // namespace GUIConnections
