// CClientConnection: a connection that connects out to its remote hosts in turn.
#include "connections/ClientConnection.h"

#include "Common/DateText.h"
#include "connections/ElementValues.h"
#include "connections/TcpProtocolGroup.h"

namespace GUIConnections {

void CClientConnection::WriteProtocol(pugi::xml_node parent) const {
  pugi::xml_node protocol = WriteTcpProtocolStart(parent, settings_);
  pugi::xml_node reconnect = protocol.append_child("reconnect");
  AddFlag(reconnect, "enable", settings_.reconnect);
  AddNumber(reconnect, "timeout", settings_.reconnectTimeout);
  AddFlag(protocol.append_child("portopencondition"), "enable", settings_.portOpenCondition);
}

Platform::Result CClientConnection::ReadProtocol(pugi::xml_node node, CConnectionSettings& s) const {
  const pugi::xml_node protocol = node.child("protocol");
  if (!protocol) {
    return Platform::Result::Ok();
  }
  ReadTcpProtocol(protocol, s);
  const pugi::xml_node reconnect = protocol.child("reconnect");
  if (auto v = NumberAttribute(reconnect, "timeout")) s.reconnectTimeout = *v;
  if (auto v = FlagAttribute(reconnect, "enable")) s.reconnect = *v;
  return Platform::Result::Ok();
}

void CClientConnection::WriteControlLines(pugi::xml_node parent) const {
  WriteControlLineElement("ctrlsconn", settings_.linesConnected, parent);
  WriteControlLineElement("ctrldisconn", settings_.linesDisconnected, parent);
}

Platform::Result CClientConnection::ReadControlLines(pugi::xml_node node,
                                                     CConnectionSettings& s) const {
  ReadControlLineElement("ctrlsconn", node, s.linesConnected);
  ReadControlLineElement("ctrldisconn", node, s.linesDisconnected);
  return Platform::Result::Ok();
}

Platform::Result CClientConnection::ReadKindStatus(pugi::xml_node status) {
  const int32_t before = activeConnections_;
  activeConnections_ = 0;
  remoteHosts_.clear();
  for (pugi::xml_node h = status.child("remotehost"); h; h = h.next_sibling("remotehost")) {
    if (!h.attribute("host") || !h.attribute("port") || !h.attribute("state")) {
      continue;
    }
    std::optional<uint16_t> port;
    if (Platform::Result r = PortAttribute(h, "port", port); !r.ok()) {
      return r;
    }
    CRemoteHostStat entry;
    entry.host = h.attribute("host").value();
    entry.port = port.value_or(0);
    entry.state = LeadingNumber(h.attribute("state").value());
    entry.sent = LeadingNumber64(h.attribute("sent").value());
    entry.recv = LeadingNumber64(h.attribute("recv").value());
    entry.time = TextToDate(h.attribute("time").value());
    // The last host decides the connection state.
    if (entry.state != connectionState_) {
      connectionState_ = entry.state;
      changeFlags_ |= kChangeState;
    }
    if (entry.state == 1) {
      ++activeConnections_;
    }
    remoteHosts_.push_back(std::move(entry));
  }
  const auto hostCount = static_cast<int32_t>(settings_.hosts.size());
  if (activeConnections_ != before || hostCount != lastHostCount_) {
    lastHostCount_ = hostCount;
    changeFlags_ |= kChangeHosts;
  }
  return Platform::Result::Ok();
}

}  // namespace GUIConnections
