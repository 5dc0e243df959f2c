// The service's factory of running connections.
#include "engine/ConnectionFactory.h"

#include "Common/RunTimeException.h"

namespace {
constexpr CThrowSite kFactorySite{"ConnectionFactory", 20};
}

ConnectionFactory DefaultConnectionFactory() {
  return [](const CConnectionSettings&, EConnectionType kind) -> std::shared_ptr<CBaseConnection> {
    switch (kind) {
      case EConnectionType::Server:
      case EConnectionType::Client:
      case EConnectionType::Udp:
        throw CRunTimeException(RunTimeCode::kConnectionSetup, 0,
                                RunTimeMessage(kFactorySite, "connection kind not available", 0),
                                "connection kind not available");
    }
    return nullptr;
  };
}
