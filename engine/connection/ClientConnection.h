// CClientConnection: a running client connection: a serial port joined to remote TCP hosts.
#pragma once

#include "engine/connection/BaseConnection.h"
#include "engine/protocol/ProtocolMaker.h"

// The protocol (raw or Telnet client) comes from the maker; a maker that gives none makes the
// constructor throw CRunTimeException code 103.
class CClientConnection : public CBaseConnection {
 public:
  CClientConnection(const CConnectionSettings& settings, const ProtocolMaker& maker);
  ~CClientConnection() override { Release(); }

  bool Start() override;
  EConnectionType GetType() const override { return EConnectionType::Client; }
};
