// The protocol group shared by client and server connections (raw or Telnet).
#pragma once

#include <pugixml.hpp>

#include "connections/ConnectionSettings.h"

namespace GUIConnections {

// Appends `protocol` with the type and its access modes (RAW) or Telnet options; the caller adds
// its kind's elements and `portopencondition`.
pugi::xml_node WriteTcpProtocolStart(pugi::xml_node parent, const CConnectionSettings& s);

// Reads the type, the access modes or Telnet options, and `portopencondition` from `protocol`.
void ReadTcpProtocol(pugi::xml_node protocol, CConnectionSettings& s);

}  // namespace GUIConnections
