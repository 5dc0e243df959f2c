// CUdpConnection: a connection that exchanges UDP datagrams with its peers.
#pragma once

#include "connections/Connection.h"

namespace GUIConnections {

class CUdpConnection : public CConnection {
 public:
  using CConnection::CConnection;
  EConnectionType GetType() const override { return EConnectionType::Udp; }

  // Hosts, then `incomeport` only when the local port was given explicitly.
  void WriteNetwork(pugi::xml_node parent) const override;
  // Always RAW with the access modes.
  void WriteProtocol(pugi::xml_node parent) const override;
  // Hosts; `incomeport` with a `port` attribute sets the local port explicitly; without one the
  // local port is the first host's port.
  Platform::Result ReadNetwork(pugi::xml_node node, CConnectionSettings& s) const override;
  Platform::Result ReadProtocol(pugi::xml_node node, CConnectionSettings& s) const override;

 protected:
  Platform::Result ReadKindStatus(pugi::xml_node status) override;
};

}  // namespace GUIConnections
