// The connection element as a whole: making a connection of a kind, and its writer and reader.
// It also defines the connection operations of the message builder and parser, which need the
// connection kinds of this library.
#include "connections/ConnectionElement.h"

#include <initializer_list>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "Common/XmlText.h"
#include "connections/SettingsLimits.h"
#include "connections/ClientConnection.h"
#include "connections/ElementValues.h"
#include "connections/ServerConnection.h"
#include "connections/UdpConnection.h"

namespace GUIConnections {

Common::Ptr<CConnection> MakeConnection(EConnectionType kind, std::string name,
                                        const CConnectionSettings& settings) {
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

}  // namespace GUIConnections

namespace Common {

pugi::xml_node CCommandBuilder::WriteConnection(pugi::xml_node parent,
                                                const GUIConnections::CConnection& connection) {
  pugi::xml_node element = parent.append_child("connection");
  GUIConnections::AddTextElement(element, "type", ConnectionTypeWord(connection.GetType()));
  GUIConnections::AddTextElement(element, "name", connection.GetName());
  connection.WritePort(element);
  connection.WriteProtocol(element);
  connection.WriteNetwork(element);
  connection.WriteProxy(element);
  connection.WriteSecurity(element);
  connection.WriteControlLines(element);
  return element;
}

pugi::xml_node CCommandBuilder::AddConnection(EConnectionType kind,
                                              const CConnectionSettings& settings) {
  if (!GUIConnections::HasWritableTexts(settings)) {
    return pugi::xml_node();
  }
  const auto connection = GUIConnections::MakeConnection(kind, settings.name, settings);
  if (!connection) {
    return pugi::xml_node();
  }
  pugi::xml_node element = WriteConnection(operation_, *connection);
  Serialize();
  return element;
}

namespace {

using SConnectionRead = CCommandParser::SConnectionRead;

SConnectionRead Refused(std::string why) { return SConnectionRead{std::nullopt, std::move(why)}; }

// Runs the group readers of a connection of that kind, in their fixed order.
SConnectionRead ReadGroups(pugi::xml_node node, EConnectionType kind, std::string name,
                           CConnectionSettings& settings) {
  const auto scratch = GUIConnections::MakeConnection(kind, std::move(name), settings);
  for (auto reader : {&GUIConnections::CConnection::ReadNetwork,
                      &GUIConnections::CConnection::ReadPort,
                      &GUIConnections::CConnection::ReadProtocol,
                      &GUIConnections::CConnection::ReadSecurity,
                      &GUIConnections::CConnection::ReadProxy,
                      &GUIConnections::CConnection::ReadControlLines}) {
    if (Platform::Result r = ((*scratch).*reader)(node, settings); !r.ok()) {
      return Refused(r.message());
    }
  }
  if (Platform::Result r = GUIConnections::CheckSettingsTexts(settings); !r.ok()) {
    return Refused(r.message());
  }
  return SConnectionRead{kind, {}};
}

}  // namespace

CCommandParser::SConnectionRead CCommandParser::ReadConnection(pugi::xml_node connection,
                                                               CConnectionSettings& settings) {
  const pugi::xml_node type = connection.child("type");
  if (!type) {
    return Refused("connection without type");
  }
  const std::string name = connection.child("name").child_value();
  if (name.empty()) {
    return Refused("connection without name");
  }
  settings.name = name;
  const std::optional<EConnectionType> kind = ConnectionTypeFromWord(type.child_value());
  if (!kind) {
    return Refused(std::string("unknown connection type \"") + type.child_value() + "\"");
  }
  return ReadGroups(connection, *kind, name, settings);
}

CCommandParser::SConnectionRead CCommandParser::ReadCurrentConnection(
    CConnectionSettings& settings) const {
  if (std::string_view(current_.name()) != "connection") {
    return Refused("no connection element");
  }
  return ReadConnection(current_, settings);
}

CCommandParser::SConnectionRead CCommandParser::ReadMirrorConnection(
    CConnectionSettings& settings) const {
  const pugi::xml_node connection =
      document_.document_element().child("operation").child("connection");
  const pugi::xml_node type = connection.child("type");
  if (!type) {
    return Refused("connection without type");
  }
  const std::optional<EConnectionType> kind = ConnectionTypeFromWord(type.child_value());
  if (!kind) {
    return Refused(std::string("unknown connection type \"") + type.child_value() + "\"");
  }
  return ReadGroups(connection, *kind, std::string(), settings);
}

}  // namespace Common
