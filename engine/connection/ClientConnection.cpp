// CClientConnection: takes its protocol from the maker and starts it.
#include "engine/connection/ClientConnection.h"

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Common/Texts.h"
#include "engine/protocol/BaseProtocol.h"

CClientConnection::CClientConnection(const CConnectionSettings& settings, const ProtocolMaker& maker)
    : CBaseConnection(settings) {
  Common::Ptr<CBaseProtocol> protocol = maker ? maker(*this, settings) : nullptr;
  if (!protocol) {
    ThrowRefusal(RunTimeCode::kConnectionSetup, ThrowSite::kBaseConnection,
                 FormatText("%s: no protocol could be made for it", Texts::kBadProtocolSettings));
  }
  Initialize(std::move(protocol));
}

bool CClientConnection::Start() {
  const Common::Ptr<CBaseProtocol> protocol = GetProtocol();
  if (!GetComPort() || !protocol || !protocol->Start()) return false;
  Report(FormatText(Texts::kClientCreated, std::string_view(GetName())));
  return true;
}
