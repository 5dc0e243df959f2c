// The connection element as a whole: making a connection of a kind, and its writer and reader.
#pragma once

#include <string>

#include "Common/RefCounter.h"
#include "connections/Connection.h"
#include "connections/ConnectionSettings.h"

namespace GUIConnections {

// A connection object of the kind (server, client, UDP) holding a copy of the record; empty for a
// value outside the enumeration.
Common::Ptr<CConnection> MakeConnection(EConnectionType kind, std::string name,
                                        const CConnectionSettings& settings);

// True when every text of the record can be written into a message (well-formed UTF-8 without the
// characters XML 1.0 forbids).
bool HasWritableTexts(const CConnectionSettings& settings);

}  // namespace GUIConnections
