// The control-line elements: the lines a connection drives on connect and on disconnect, and the
// lines a Telnet peer may change, each written as the three flags `dtr`, `rts`, `dcd`.
#pragma once

#include <pugixml.hpp>

#include "connections/ConnectionSettings.h"

namespace GUIConnections {

// Appends `element` to the parent with the attributes "dtr", "rts", "dcd" in that order, each "1"
// or "0".
void WriteControlLineElement(const char* element, const CControlLines& lines, pugi::xml_node parent);
// Reads the same attributes of the child `element` of `node`, each only when present (a number, not
// 0 = on); an absent element or attribute leaves its line as it was.
void ReadControlLineElement(const char* element, pugi::xml_node node, CControlLines& lines);

// The control-line group of a connection element: `ctrlsconn` with the connected lines, then, for
// the kinds that drive lines on disconnect (client and server), `ctrldisconn` with those.
void WriteControlLineGroup(pugi::xml_node parent, const CConnectionSettings& s, bool withDisconnected);
void ReadControlLineGroup(pugi::xml_node node, CConnectionSettings& s, bool withDisconnected);

}  // namespace GUIConnections
