// The connection element as a whole: making a connection of a kind, and its writer and reader.
#include "connections/ConnectionElement.h"

#include <initializer_list>

#include "Common/XmlText.h"
#include "connections/SettingsLimits.h"
#include "connections/ClientConnection.h"
#include "connections/ElementValues.h"
#include "connections/ServerConnection.h"
#include "connections/UdpConnection.h"

namespace GUIConnections {

Common::Ptr<CConnection> MakeConnection(EConnectionType kind, std::string name,
                                        const CConnectionSettings& settings) {
  // The switch has no default, so a value outside the enumeration falls through to the empty
  // pointer.
  switch (kind) {
    case EConnectionType::Server:
      return Common::Ptr<CConnection>(new CServerConnection(std::move(name), settings));
    case EConnectionType::Client:
      return Common::Ptr<CConnection>(new CClientConnection(std::move(name), settings));
    case EConnectionType::Udp:
      return Common::Ptr<CConnection>(new CUdpConnection(std::move(name), settings));
  }
  return nullptr;
}

bool HasWritableTexts(const CConnectionSettings& s) {
  // Every free text of the record that a writer can emit is checked, including the name and each
  // host's name; the first text that fails ends the check.
  for (const std::string* text : {&s.name, &s.comPort, &s.proxyHost, &s.proxyUser,
                                  &s.proxyPassword, &s.authPassword, &s.cryptDll, &s.authDll}) {
    if (!Common::IsXmlText(*text)) {
      return false;
    }
  }
  for (const CHostEntry& host : s.hosts) {
    if (!Common::IsXmlText(host.name)) {
      return false;
    }
  }
  return true;
}

pugi::xml_node WriteConnection(pugi::xml_node parent, const CConnection& connection) {
  // `type` and `name` come first, then the groups in a fixed order, each written by the kind's own
  // virtual writer.
  pugi::xml_node element = parent.append_child("connection");
  AddTextElement(element, "type", ConnectionTypeWord(connection.GetType()));
  AddTextElement(element, "name", connection.GetName());
  connection.WritePort(element);
  connection.WriteProtocol(element);
  connection.WriteNetwork(element);
  connection.WriteProxy(element);
  connection.WriteSecurity(element);
  connection.WriteControlLines(element);
  return element;
}

pugi::xml_node AddConnection(Common::CCommandBuilder& builder, EConnectionType kind,
                             const CConnectionSettings& settings) {
  // The texts are checked before anything is appended, so a refusal leaves the builder's message
  // unchanged.
  if (!HasWritableTexts(settings)) {
    return pugi::xml_node();
  }
  const auto connection = MakeConnection(kind, settings.name, settings);
  if (!connection) {
    return pugi::xml_node();
  }
  pugi::xml_node element = WriteConnection(builder.Operation(), *connection);
  // Prints the message again so that its text includes the new element.
  builder.Serialize();
  return element;
}

namespace {

SConnectionRead Refused(std::string why) { return SConnectionRead{std::nullopt, std::move(why)}; }

// Runs the group readers of a connection of that kind, in their fixed order.
SConnectionRead ReadGroups(pugi::xml_node node, EConnectionType kind, std::string name,
                           CConnectionSettings& settings, EReading reading) {
  // The object serves only to dispatch to the kind's overrides. It holds a copy made before
  // reading, so the readers fill the caller's record and not this copy.
  const auto scratch = MakeConnection(kind, std::move(name), settings);
  for (auto reader : {&CConnection::ReadNetwork, &CConnection::ReadPort, &CConnection::ReadProtocol,
                      &CConnection::ReadSecurity, &CConnection::ReadProxy,
                      &CConnection::ReadControlLines}) {
    // The first failing group ends the read; the groups before it have already written into the
    // record.
    if (Platform::Result r = ((*scratch).*reader)(node, settings); !r.ok()) {
      return Refused(r.message());
    }
  }
  if (Platform::Result r = GUIConnections::CheckSettingsTexts(settings); !r.ok()) {
    return Refused(r.message());
  }
  // Asked of the user's text, not of the record: the record keeps only what the text reads to, and
  // would run the port at settings no one asked for.
  if (const pugi::xml_node text = node.child("port").child("settings");
      text && reading == EReading::Request) {
    if (std::string refusal = ComSettingsRefusal(SettingsText(text)); !refusal.empty()) {
      return Refused(std::move(refusal));
    }
  }
  return SConnectionRead{kind, {}};
}

}  // namespace

SConnectionRead ReadConnection(pugi::xml_node connection, CConnectionSettings& settings,
                               EReading reading) {
  // The type is checked before the name, so an element missing both is refused for its type.
  const pugi::xml_node type = connection.child("type");
  if (!type) {
    return Refused("connection without type");
  }
  // A missing `name` reads as empty text and is refused the same way as an empty one.
  const std::string name = connection.child("name").child_value();
  if (name.empty()) {
    return Refused("connection without name");
  }
  // The name is stored before the type word is checked, so an unknown type still leaves it in the
  // record.
  settings.name = name;
  const std::optional<EConnectionType> kind = ConnectionTypeFromWord(type.child_value());
  if (!kind) {
    return Refused(std::string("unknown connection type \"") + type.child_value() + "\"");
  }
  return ReadGroups(connection, *kind, name, settings, reading);
}

SConnectionRead ReadCurrentConnection(const Common::CCommandParser& parser,
                                      CConnectionSettings& settings) {
  const pugi::xml_node current = parser.GetCurrentNode();
  // Any other current node, including an empty one, is refused without touching the record.
  if (std::string_view(current.name()) != "connection") {
    return Refused("no connection element");
  }
  return ReadConnection(current, settings);
}

SConnectionRead ReadMirrorConnection(const Common::CCommandParser& parser,
                                     CConnectionSettings& settings) {
  // A missing `operation` or `connection` gives an empty node, whose absent `type` refuses the
  // request.
  const pugi::xml_node connection =
      parser.Document().document_element().child("operation").child("connection");
  const pugi::xml_node type = connection.child("type");
  if (!type) {
    return Refused("connection without type");
  }
  const std::optional<EConnectionType> kind = ConnectionTypeFromWord(type.child_value());
  if (!kind) {
    return Refused(std::string("unknown connection type \"") + type.child_value() + "\"");
  }
  // An empty name goes only to the scratch object, and nothing here writes settings.name; a mirror
  // is always read as a request.
  return ReadGroups(connection, *kind, std::string(), settings, EReading::Request);
}

}  // namespace GUIConnections
