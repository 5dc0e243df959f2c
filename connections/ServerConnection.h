// CServerConnection: a connection that listens for remote clients.
#pragma once

#include "connections/TcpConnection.h"

namespace GUIConnections {

class CServerConnection : public CTcpConnection {
 public:
  using CTcpConnection::CTcpConnection;
  EConnectionType GetType() const override { return EConnectionType::Server; }

 protected:
  // `maxconnections` with `value`.
  void WriteKindProtocol(pugi::xml_node protocol) const override;
  void ReadKindProtocol(pugi::xml_node protocol, CConnectionSettings& s) const override;
  Platform::Result ReadKindStatus(pugi::xml_node status) override;
};

}  // namespace GUIConnections
