// The service's factory of running connections.
#include "engine/ConnectionFactory.h"

#include "Common/RunTimeException.h"
#include "engine/ClientConnection.h"
#include "engine/RawClient.h"
#include "engine/RawUdp.h"
#include "engine/ServerConnection.h"
#include "engine/UdpConnection.h"

namespace {
constexpr CThrowSite kFactorySite{"ConnectionFactory", 20};
constexpr const char* kNotAvailable = "connection kind not available";

[[noreturn]] void RefuseKind() {
  throw CRunTimeException(RunTimeCode::kConnectionSetup, 0,
                          RunTimeMessage(kFactorySite, kNotAvailable, 0), kNotAvailable);
}

// The protocol of a client connection: raw data or Telnet.
Common::Ptr<CBaseProtocol> MakeClientProtocol(CBaseConnection& connection,
                                              const CConnectionSettings& settings) {
  if (!settings.isRaw) RefuseKind();  // no Telnet client in this build yet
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
