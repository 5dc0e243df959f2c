// CServerConnection: a connection that listens for remote clients.
#pragma once

#include "connections/Connection.h"

namespace GUIConnections {

class CServerConnection : public CConnection {
 public:
  using CConnection::CConnection;
  EConnectionType GetType() const override { return EConnectionType::Server; }

  void WriteProtocol(pugi::xml_node parent) const override;
  void WriteControlLines(pugi::xml_node parent) const override;
  Platform::Result ReadProtocol(pugi::xml_node node, CConnectionSettings& s) const override;
  Platform::Result ReadControlLines(pugi::xml_node node, CConnectionSettings& s) const override;

 protected:
  Platform::Result ReadKindStatus(pugi::xml_node status) override;
};

}  // namespace GUIConnections
