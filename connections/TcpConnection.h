// CTcpConnection: what client and server connections, the two kinds over TCP, write and read alike.
#pragma once

#include "connections/Connection.h"

namespace GUIConnections {

// The protocol group: `type` "RAW" with the access modes, or "TELNET" with `paired`, `dynamic`
// and the Telnet peer's lines; then the kind's own elements; then `portopencondition`. And both
// control-line elements, `ctrlsconn` and `ctrldisconn`. Thread safety as CConnection.
class CTcpConnection : public CConnection {
 public:
  using CConnection::CConnection;

  void WriteProtocol(pugi::xml_node parent) const final;
  void WriteControlLines(pugi::xml_node parent) const final;
  // An absent `protocol` element leaves the record as it was.
  Platform::Result ReadProtocol(pugi::xml_node node, CConnectionSettings& s) const final;
  Platform::Result ReadControlLines(pugi::xml_node node, CConnectionSettings& s) const final;

 protected:
  // The kind's own elements inside `protocol`, written after the type's and before
  // `portopencondition`; and read from it.
  virtual void WriteKindProtocol(pugi::xml_node protocol) const = 0;
  virtual void ReadKindProtocol(pugi::xml_node protocol, CConnectionSettings& s) const = 0;
};

}  // namespace GUIConnections
