// CClientConnection: a connection that connects out to its remote hosts in turn.
#pragma once

#include "connections/TcpConnection.h"

namespace GUIConnections {

class CClientConnection : public CTcpConnection {
 public:
  using CTcpConnection::CTcpConnection;
  EConnectionType GetType() const override { return EConnectionType::Client; }

 protected:
  // `reconnect` with `enable` and `timeout`.
  void WriteKindProtocol(pugi::xml_node protocol) const override;
  void ReadKindProtocol(pugi::xml_node protocol, CConnectionSettings& s) const override;
  Platform::Result ReadKindStatus(pugi::xml_node status) override;
};

}  // namespace GUIConnections
