// CTcpConnection: what client and server connections, the two kinds over TCP, write and read alike.
#include "connections/TcpConnection.h"

#include <string_view>

#include "connections/ControlLineGroup.h"
#include "connections/ElementValues.h"

namespace GUIConnections {

// The kind's elements go between the type's part and portopencondition, the order the class header
// gives for the group.
void CTcpConnection::WriteProtocol(pugi::xml_node parent) const {
  const CConnectionSettings& s = settings_;
  pugi::xml_node protocol = parent.append_child("protocol");
  if (s.isRaw) {
    WriteRawProtocol(protocol, s);
  } else {
    AddTextElement(protocol, "type", "TELNET");
    AddFlag(protocol.append_child("paired"), "enable", s.telnetPaired);
    AddFlag(protocol.append_child("dynamic"), "enable", s.telnetDynamic);
    WriteControlLineElement("telnet", s.telnetLines, protocol);
  }
  WriteKindProtocol(protocol);
  AddFlag(protocol.append_child("portopencondition"), "enable", s.portOpenCondition);
}

// An absent protocol returns Ok with the record untouched. Otherwise each part overwrites only
// what the element supplies, except paired and dynamic, which read as false when present without
// enable.
Platform::Result CTcpConnection::ReadProtocol(pugi::xml_node node, CConnectionSettings& s) const {
  const pugi::xml_node protocol = node.child("protocol");
  if (!protocol) {
    return Platform::Result::Ok();
  }
  // An empty type keeps the record's choice; any type but RAW is Telnet.
  const std::string_view type = protocol.child("type").child_value();
  // For example, "TELNET" or any other text sets isRaw to false. A missing or empty type keeps it,
  // so the branch below follows the record's earlier choice.
  if (!type.empty()) {
    s.isRaw = type == "RAW";
  }
  if (s.isRaw) {
    ReadAccessModes(protocol, s);
  } else {
    if (pugi::xml_node paired = protocol.child("paired")) {
      s.telnetPaired = FlagAttribute(paired, "enable").value_or(false);
    }
    if (pugi::xml_node dynamic = protocol.child("dynamic")) {
      s.telnetDynamic = FlagAttribute(dynamic, "enable").value_or(false);
    }
    ReadControlLineElement("telnet", protocol, s.telnetLines);
  }
  if (auto v = FlagAttribute(protocol.child("portopencondition"), "enable")) {
    s.portOpenCondition = *v;
  }
  // Read after portopencondition although written before it. Children are looked up by name, so
  // the reading order does not matter.
  ReadKindProtocol(protocol, s);
  return Platform::Result::Ok();
}

void CTcpConnection::WriteControlLines(pugi::xml_node parent) const {
  WriteControlLineGroup(parent, settings_, true);
}

// Always succeeds, because ReadControlLineGroup reports nothing back.
Platform::Result CTcpConnection::ReadControlLines(pugi::xml_node node, CConnectionSettings& s) const {
  ReadControlLineGroup(node, s, true);
  return Platform::Result::Ok();
}

}  // namespace GUIConnections
