// CServerConnection: a connection that listens for remote clients.
#include "connections/ServerConnection.h"

#include "Common/DateText.h"
#include "connections/ElementValues.h"
#include "connections/TcpProtocolGroup.h"

namespace GUIConnections {

void CServerConnection::WriteProtocol(pugi::xml_node parent) const {
  pugi::xml_node protocol = WriteTcpProtocolStart(parent, settings_);
  AddNumber(protocol.append_child("maxconnections"), "value", settings_.maxConnections);
  AddFlag(protocol.append_child("portopencondition"), "enable", settings_.portOpenCondition);
}

Platform::Result CServerConnection::ReadProtocol(pugi::xml_node node, CConnectionSettings& s) const {
  const pugi::xml_node protocol = node.child("protocol");
  if (!protocol) {
    return Platform::Result::Ok();
  }
  ReadTcpProtocol(protocol, s);
  if (auto value = NumberAttribute(protocol.child("maxconnections"), "value")) {
    s.maxConnections = *value;
  }
  return Platform::Result::Ok();
}

void CServerConnection::WriteControlLines(pugi::xml_node parent) const {
  WriteControlLineElement("ctrlsconn", settings_.linesConnected, parent);
  WriteControlLineElement("ctrldisconn", settings_.linesDisconnected, parent);
}

Platform::Result CServerConnection::ReadControlLines(pugi::xml_node node,
                                                     CConnectionSettings& s) const {
  ReadControlLineElement("ctrlsconn", node, s.linesConnected);
  ReadControlLineElement("ctrldisconn", node, s.linesDisconnected);
  return Platform::Result::Ok();
}

Platform::Result CServerConnection::ReadKindStatus(pugi::xml_node status) {
  const size_t before = remoteHosts_.size();
  remoteHosts_.clear();
  for (pugi::xml_node h = status.child("remotehost"); h; h = h.next_sibling("remotehost")) {
    if (!h.attribute("host")) {
      continue;
    }
    CRemoteHostStat entry;
    entry.host = h.attribute("host").value();
    entry.sent = LeadingNumber64(h.attribute("sent").value());
    entry.recv = LeadingNumber64(h.attribute("recv").value());
    entry.time = TextToDate(h.attribute("time").value());
    remoteHosts_.push_back(std::move(entry));
  }
  if (remoteHosts_.size() != before) {
    changeFlags_ |= kChangeHosts;
  }
  const pugi::xml_node server = status.child("serverstate");
  if (auto state = NumberAttribute(server, "state"); state && *state != connectionState_) {
    connectionState_ = *state;
    changeFlags_ |= kChangeState;
  }
  if (auto active = NumberAttribute(server, "activeconns"); active && *active != activeConnections_) {
    activeConnections_ = *active;
    changeFlags_ |= kChangeHosts;
  }
  return Platform::Result::Ok();
}

}  // namespace GUIConnections
