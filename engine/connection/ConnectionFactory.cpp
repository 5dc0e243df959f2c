// The service's factory of running connections.
#include "engine/connection/ConnectionFactory.h"

#include "Common/RunTimeException.h"
#include "engine/connection/ClientConnection.h"
#include "engine/protocol/RawClient.h"
#include "engine/protocol/RawUdp.h"
#include "engine/connection/ServerConnection.h"
#include "engine/telnet/TelnetClient.h"
#include "engine/connection/UdpConnection.h"

namespace {
// The protocol of a client connection: raw data or Telnet.
Common::Ptr<CBaseProtocol> MakeClientProtocol(CBaseConnection& connection,
                                              const CConnectionSettings& settings) {
  if (!settings.isRaw) return Common::Ptr<CBaseProtocol>(new CTelnetClient(&connection));
  return Common::Ptr<CBaseProtocol>(new CRawClient(&connection));
}

Common::Ptr<CBaseProtocol> MakeUdpProtocol(CBaseConnection& connection, const CConnectionSettings&) {
  return Common::Ptr<CBaseProtocol>(new CRawUdp(&connection));
}
}  // namespace

ConnectionFactory DefaultConnectionFactory() {
  return [](const CConnectionSettings& settings,
            EConnectionType kind) -> std::shared_ptr<CBaseConnection> {
    switch (kind) {
      case EConnectionType::Server:
        return std::make_shared<CServerConnection>(settings);
      case EConnectionType::Client:
        return std::make_shared<CClientConnection>(settings, MakeClientProtocol);
      case EConnectionType::Udp:
        return std::make_shared<CUdpConnection>(settings, MakeUdpProtocol);
    }
    return nullptr;
  };
}
