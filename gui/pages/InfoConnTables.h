// The information page's texts: the state picture, the network table and the remote-hosts table
// of one connection, and the active-time texts of the hosts. Texts that go into markup are escaped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "connections/Connection.h"

namespace Gui::InfoConnTables {

using TimePoint = std::chrono::system_clock::time_point;

// The state picture: the class of "info_graph" (which chooses the images) and its texts. The port
// text is markup (escaped); the others are plain fixed texts.
struct Picture {
  std::string className;
  std::string portHtml;
  std::string linkText;
  std::string remoteText;
  std::string title;
};
Picture StatePicture(const GUIConnections::CConnection& c);

// The port name as the page shows it: more than 30 characters become the first 27 and "...".
std::string CutPortName(const std::string& comPort);

// The rows of the connection's kind inside the network table.
std::string NetworkTable(const GUIConnections::CConnection& c);

// The remote-hosts table: a header and one row per host, the active times measured up to `now`.
std::string HostsTable(const std::vector<GUIConnections::CRemoteHostStat>& hosts, TimePoint now);

// "HH:MM:SS" from the connect time to `now` (whole days dropped); "-" for no time, or a connect
// time whose local time of day is 00:00:00.
std::string ActiveTime(const std::optional<TimePoint>& connected, TimePoint now);

// A "HH:MM:SS" text one second later (23:59:59 becomes 00:00:00); nothing for 00:00:00 or a text
// that is not a time of day.
std::optional<std::string> NextSecond(const std::string& text);

}  // namespace Gui::InfoConnTables
