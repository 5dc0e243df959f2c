// CClientConnection: a connection that connects out to its remote hosts in turn.
#include "connections/ClientConnection.h"

#include "connections/ElementValues.h"
#include "connections/StatusElement.h"

namespace GUIConnections {

void CClientConnection::WriteKindProtocol(pugi::xml_node protocol) const {
  pugi::xml_node reconnect = protocol.append_child("reconnect");
  AddFlag(reconnect, "enable", settings_.reconnect);
  AddNumber(reconnect, "timeout", settings_.reconnectTimeout);
}

// Each setting is assigned only when its attribute reads to a value, so an absent one keeps what
// the record already held.
void CClientConnection::ReadKindProtocol(pugi::xml_node protocol, CConnectionSettings& s) const {
  const pugi::xml_node reconnect = protocol.child("reconnect");
  if (auto v = NumberAttribute(reconnect, "timeout")) s.reconnectTimeout = *v;
  if (auto v = FlagAttribute(reconnect, "enable")) s.reconnect = *v;
}

Platform::Result CClientConnection::ReadKindStatus(pugi::xml_node status) {
  // The active count from before is kept so that NoteHostCounts can tell whether this read changed
  // it; the list and the count are then rebuilt from this element alone.
  const int32_t before = activeConnections_;
  activeConnections_ = 0;
  remoteHosts_.clear();
  for (pugi::xml_node h = status.child("remotehost"); h; h = h.next_sibling("remotehost")) {
    // A `remotehost` without host, port or state is skipped silently rather than refusing the
    // status.
    if (!h.attribute("host") || !h.attribute("port") || !h.attribute("state")) {
      continue;
    }
    CRemoteHostStat entry;
    // A failing host returns at once: the list and active count stay partly rebuilt, and
    // NoteHostCounts is not called.
    if (Platform::Result r = ReadRemoteHost(h, true, entry); !r.ok()) {
      return r;
    }
    // The last host decides the connection state.
    if (entry.state != connectionState_) {
      // With several hosts the state can change more than once in one read: starting at 0, hosts
      // in state 1 then 0 set kChangeState although the state ends where it began.
      connectionState_ = entry.state;
      changeFlags_ |= kChangeState;
    }
    if (entry.state == 1) {
      ++activeConnections_;
    }
    remoteHosts_.push_back(std::move(entry));
  }
  NoteHostCounts(before);
  return Platform::Result::Ok();
}

}  // namespace GUIConnections
