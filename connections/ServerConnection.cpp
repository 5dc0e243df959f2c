// CServerConnection: a connection that listens for remote clients.
#include "connections/ServerConnection.h"

#include "connections/ElementValues.h"
#include "connections/StatusElement.h"

namespace GUIConnections {

void CServerConnection::WriteKindProtocol(pugi::xml_node protocol) const {
  AddNumber(protocol.append_child("maxconnections"), "value", settings_.maxConnections);
}

void CServerConnection::ReadKindProtocol(pugi::xml_node protocol, CConnectionSettings& s) const {
  if (auto value = NumberAttribute(protocol.child("maxconnections"), "value")) {
    s.maxConnections = *value;
  }
}

Platform::Result CServerConnection::ReadKindStatus(pugi::xml_node status) {
  const size_t before = remoteHosts_.size();
  remoteHosts_.clear();
  for (pugi::xml_node h = status.child("remotehost"); h; h = h.next_sibling("remotehost")) {
    if (!h.attribute("host")) {
      continue;
    }
    // A server's clients carry no port or state, so reading them cannot fail. The service lists
    // only the clients it holds, so each listed one is connected.
    CRemoteHostStat entry;
    (void)ReadRemoteHost(h, false, entry);
    entry.state = 1;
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
