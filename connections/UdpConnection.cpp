// CUdpConnection: a connection that exchanges UDP datagrams with its peers.
#include "connections/UdpConnection.h"

#include "connections/ElementValues.h"
#include "connections/StatusElement.h"

namespace GUIConnections {

void CUdpConnection::WriteNetwork(pugi::xml_node parent) const {
  pugi::xml_node network = parent.append_child("network");
  WriteHosts(network, settings_.hosts);
  if (settings_.hasLocalPort) {
    AddNumber(network.append_child("incomeport"), "port", settings_.localPort);
  }
}

// An absent network keeps the record as it was. A hosts or incomeport failure returns before the
// local port is touched.
Platform::Result CUdpConnection::ReadNetwork(pugi::xml_node node, CConnectionSettings& s) const {
  const pugi::xml_node network = node.child("network");
  if (!network) {
    return Platform::Result::Ok();
  }
  if (Platform::Result r = ReadHosts(network, s.hosts); !r.ok()) {
    return r;
  }
  std::optional<uint16_t> port;
  if (Platform::Result r = PortAttribute(network.child("incomeport"), "port", port); !r.ok()) {
    return r;
  }
  // Only an explicit port sets hasLocalPort, so WriteNetwork writes incomeport back exactly when
  // one was read.
  if (port) {
    s.localPort = *port;
    s.hasLocalPort = true;
  } else {
    // Not given (no element, or an element without `port`): the first peer's port is used.
    s.hasLocalPort = false;
    // With no hosts, the earlier localPort stays.
    if (!s.hosts.empty()) {
      s.localPort = static_cast<uint16_t>(s.hosts.front().port);
    }
  }
  return Platform::Result::Ok();
}

void CUdpConnection::WriteProtocol(pugi::xml_node parent) const {
  WriteRawProtocol(parent.append_child("protocol"), settings_);
}

// Any type but RAW, including none at all, leaves the record untouched, and isRaw is never cleared
// here.
Platform::Result CUdpConnection::ReadProtocol(pugi::xml_node node, CConnectionSettings& s) const {
  const pugi::xml_node protocol = node.child("protocol");
  if (std::string_view(protocol.child("type").child_value()) != "RAW") {
    return Platform::Result::Ok();
  }
  s.isRaw = true;
  ReadAccessModes(protocol, s);
  return Platform::Result::Ok();
}

Platform::Result CUdpConnection::ReadKindStatus(pugi::xml_node status) {
  // No `serverstate` reads as 0. The state shows in the list's protocol line, as a server's does.
  const int32_t state = NumberAttribute(status.child("serverstate"), "state").value_or(0);
  if (state != connectionState_) {
    connectionState_ = state;
    changeFlags_ |= kChangeState;
  }
  const int32_t before = activeConnections_;
  // The host list is rebuilt on each read. activeConnections_ counts only the remotehost entries
  // that carry both host and port; the rest are passed by.
  activeConnections_ = 0;
  remoteHosts_.clear();
  for (pugi::xml_node h = status.child("remotehost"); h; h = h.next_sibling("remotehost")) {
    if (!h.attribute("host") || !h.attribute("port")) {
      continue;
    }
    CRemoteHostStat entry;
    // A bad port returns at once, leaving the entries read so far in remoteHosts_ and counted, and
    // NoteHostCounts is not called.
    if (Platform::Result r = ReadRemoteHost(h, true, entry); !r.ok()) {
      return r;
    }
    ++activeConnections_;
    remoteHosts_.push_back(std::move(entry));
  }
  // Given the count from before this read.
  NoteHostCounts(before);
  return Platform::Result::Ok();
}

}  // namespace GUIConnections
