// The connection element as a whole: making a connection of a kind, and its writer and reader.
#pragma once

#include <optional>
#include <string>

#include <pugixml.hpp>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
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

// Writes the connection element of a connection below the parent; returns the new node. The
// record's texts are not checked here (AddConnection does that).
pugi::xml_node WriteConnection(pugi::xml_node parent, const CConnection& connection);

// Appends to the builder's `operation` the connection element of a connection of that kind made
// from the record (named by its `name`) and prints the message again; returns the `connection`
// node, or an empty node (the message unchanged) for an unknown kind or a record holding text that
// cannot be written.
pugi::xml_node AddConnection(Common::CCommandBuilder& builder, EConnectionType kind,
                             const CConnectionSettings& settings);

// The outcome of reading a connection element: its kind, or why it was refused.
struct SConnectionRead {
  std::optional<EConnectionType> kind;
  std::string error;
  explicit operator bool() const { return kind.has_value(); }
};

// How an element is read. A request (ADD, UPDATE, MIRROR, a file a user names) is refused for a
// COM settings text no port can take (ComSettingsRefusal). A stored connection is read as the
// reader reads it, whatever its text: what a port cannot take is mended where it is loaded
// (MendStoredSettings), so that a stored connection is never lost for a value.
enum class EReading { Request, Stored };

// Reads a `connection` element into the record (which is not reset first; lists are appended to):
// needs `type` naming a kind (any case) and a non-empty `name`; a port outside 0..65535 refuses
// the element, and so does, for a request, a COM settings text no port can take. On refusal the
// record may hold part of the element. The `dll` attributes are never read.
SConnectionRead ReadConnection(pugi::xml_node connection, CConnectionSettings& settings,
                               EReading reading = EReading::Request);
// ReadConnection on the parser's current node when it is a `connection`.
SConnectionRead ReadCurrentConnection(const Common::CCommandParser& parser, CConnectionSettings& settings);
// Reads the `connection` child of `operation` without its name (a MIRROR request): `type` must
// name a kind; the record's `name` keeps its value.
SConnectionRead ReadMirrorConnection(const Common::CCommandParser& parser, CConnectionSettings& settings);

}  // namespace GUIConnections
