// The connection list's item markup and the four lines of an item, built from a connection's
// settings and last status. Every name and port text is escaped.
#pragma once

#include <cstdint>
#include <string>

#include "connections/Connection.h"

namespace Gui::ConnListMarkup {

// Bits of an item's saved state, read from its class before a rebuild.
inline constexpr int kStateOpen = 4;      // class contains "open"
inline constexpr int kStateSelected = 2;  // class contains " active"

// The saved state of an item element from its class text.
int StateFromClass(const std::string& className);

// The id suffixes of an item's four lines, in their order on the page.
inline constexpr const char* kLineSuffixes[4] = {"_localport", "_protocoltype", "_active_conns",
                                                 "_sent"};

// The lines: "COM3 [Real]: 9600-N-8-1", "RAW, Server, 5001, Listening", "Active connections: ..."
// and "Sent: ... / Received: ...", each value inside a span of class "con_param_click".
std::string LocalPortLine(const GUIConnections::CConnection& c);
std::string ProtocolLine(const GUIConnections::CConnection& c);
std::string ActiveConnectionsLine(const GUIConnections::CConnection& c);
std::string TrafficLine(const GUIConnections::CConnection& c);
// Line `index` (0..3) in the order of kLineSuffixes.
std::string Line(const GUIConnections::CConnection& c, int index);

// One whole item with id `key`, expanded when `state` has kStateOpen (the selection bit is not
// drawn), followed by an empty line.
std::string Item(const std::string& key, const GUIConnections::CConnection& c, int state);

// The text shown in place of items: the service is not running (pipe closed) or no connection
// exists.
std::string EmptyList(bool pipeOpen);

}  // namespace Gui::ConnListMarkup
