// The protocol group shared by client and server connections (raw or Telnet).
#include "connections/TcpProtocolGroup.h"

#include <string_view>

#include "connections/ElementValues.h"

namespace GUIConnections {

// Stops after the type's part and returns protocol. The caller then appends its kind's elements
// and portopencondition, in that order.
pugi::xml_node WriteTcpProtocolStart(pugi::xml_node parent, const CConnectionSettings& s) {
  pugi::xml_node protocol = parent.append_child("protocol");
  if (s.isRaw) {
    AddTextElement(protocol, "type", "RAW");
    pugi::xml_node access = protocol.append_child("access");
    AddNumber(access, "write", s.writeAccess);
    AddNumber(access, "read", s.readAccess);
  } else {
    AddTextElement(protocol, "type", "TELNET");
    AddFlag(protocol.append_child("paired"), "enable", s.telnetPaired);
    AddFlag(protocol.append_child("dynamic"), "enable", s.telnetDynamic);
    pugi::xml_node telnet = protocol.append_child("telnet");
    AddFlag(telnet, "dtr", s.telnetLines.dtr);
    AddFlag(telnet, "rts", s.telnetLines.rts);
    AddFlag(telnet, "dcd", s.telnetLines.dcd);
  }
  return protocol;
}

// Reads the same group that CTcpConnection::ReadProtocol reads, leaving the kind's elements to the
// caller. Each access or telnet attribute is set only when present, so an absent one keeps the
// record's value.
void ReadTcpProtocol(pugi::xml_node protocol, CConnectionSettings& s) {
  const std::string_view type = protocol.child("type").child_value();
  // A missing or empty type keeps isRaw. Any non-empty type but "RAW" means Telnet.
  if (!type.empty()) {
    s.isRaw = type == "RAW";
  }
  if (s.isRaw) {
    const pugi::xml_node access = protocol.child("access");
    if (auto v = NumberAttribute(access, "write")) s.writeAccess = *v;
    if (auto v = NumberAttribute(access, "read")) s.readAccess = *v;
  } else {
    // A paired or dynamic element present without enable turns the option off. Only an absent
    // element keeps it.
    if (pugi::xml_node paired = protocol.child("paired")) {
      s.telnetPaired = FlagAttribute(paired, "enable").value_or(false);
    }
    if (pugi::xml_node dynamic = protocol.child("dynamic")) {
      s.telnetDynamic = FlagAttribute(dynamic, "enable").value_or(false);
    }
    const pugi::xml_node telnet = protocol.child("telnet");
    if (auto v = FlagAttribute(telnet, "dtr")) s.telnetLines.dtr = *v;
    if (auto v = FlagAttribute(telnet, "rts")) s.telnetLines.rts = *v;
    if (auto v = FlagAttribute(telnet, "dcd")) s.telnetLines.dcd = *v;
  }
  if (auto v = FlagAttribute(protocol.child("portopencondition"), "enable")) {
    s.portOpenCondition = *v;
  }
}

}  // namespace GUIConnections
