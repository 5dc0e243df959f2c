// CServerConnection: a running server connection: a serial port served to TCP clients.
#pragma once

#include "engine/connection/BaseConnection.h"
#include "engine/packet/PacketScheduler.h"
#include "engine/net/USocketProtocol.h"

// Raw or Telnet, by the settings. The constructor throws CRunTimeException code 102 for a maximum of clients below 1.
class CServerConnection : public CBaseConnection {
 public:
  // The queues are injectable for tests; the defaults are the process's.
  explicit CServerConnection(const CConnectionSettings& settings,
                             CPacketScheduler::Queues queues = CPacketScheduler::Queues::Default(),
                             CInactivityQueue* inactivity = nullptr);
  ~CServerConnection() override { Release(); }

  // Starts the protocol (listening, and the port unless the port-open condition defers it);
  // reports the outcome.
  bool Start() override;
  EConnectionType GetType() const override { return EConnectionType::Server; }
};
