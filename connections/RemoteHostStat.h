// CRemoteHostStat: one remote host of a connection as its last status element reported it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace GUIConnections {

struct CRemoteHostStat {
  std::string host;  // the configured host (client, UDP) or the client's address (server)
  uint16_t port = 0;
  int32_t state = 0;  // client: 1 connected, 0 not; server (a listed client) and UDP: always 1
  int64_t sent = 0;   // bytes; 64 bits so counters past 2 GiB stay right
  int64_t recv = 0;
  // The connect time; none when the status carried no time or one that is not a date.
  std::optional<std::chrono::system_clock::time_point> time;
  bool operator==(const CRemoteHostStat&) const = default;
};

}  // namespace GUIConnections
