// The service's factory of running connections.
#include "engine/ConnectionFactory.h"

#include "Common/RunTimeException.h"
#include "engine/ServerConnection.h"
#include "engine/UdpConnection.h"

namespace {
constexpr CThrowSite kFactorySite{"ConnectionFactory", 20};
constexpr const char* kNotAvailable = "connection kind not available";
}  // namespace

ConnectionFactory DefaultConnectionFactory() {
  return [](const CConnectionSettings& settings,
            EConnectionType kind) -> std::shared_ptr<CBaseConnection> {
    switch (kind) {
      case EConnectionType::Server:
        return std::make_shared<CServerConnection>(settings);
      case EConnectionType::Udp:
        CUdpConnection::CheckSettings(settings);
        [[fallthrough]];
      case EConnectionType::Client:
        // Their protocols are not part of this build yet.
        throw CRunTimeException(RunTimeCode::kConnectionSetup, 0,
                                RunTimeMessage(kFactorySite, kNotAvailable, 0), kNotAvailable);
    }
    return nullptr;
  };
}
