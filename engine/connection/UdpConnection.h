// CUdpConnection: a running UDP connection: a serial port joined to UDP peers.
#pragma once

#include "engine/connection/BaseConnection.h"
#include "engine/protocol/ProtocolMaker.h"

// Raw data only: Telnet settings are refused with CRunTimeException code 101 before anything is
// made. The protocol comes from the maker (none: code 103).
class CUdpConnection : public CBaseConnection {
 public:
  CUdpConnection(const CConnectionSettings& settings, const ProtocolMaker& maker);
  ~CUdpConnection() override { Release(); }

  // Throws CRunTimeException code 101 when the settings ask for Telnet.
  static const CConnectionSettings& CheckSettings(const CConnectionSettings& settings);

  bool Start() override;
  EConnectionType GetType() const override { return EConnectionType::Udp; }
};
