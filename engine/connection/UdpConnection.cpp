// CUdpConnection: refuses Telnet, takes its protocol from the maker and starts it.
#include "engine/connection/UdpConnection.h"

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Common/Texts.h"
#include "engine/protocol/BaseProtocol.h"

const CConnectionSettings& CUdpConnection::CheckSettings(const CConnectionSettings& settings) {
  if (!settings.isRaw) {
    throw CRunTimeException(RunTimeCode::kUdpSetup, 0,
                            RunTimeMessage(ThrowSite::kUdpConnection, {}, 0));
  }
  return settings;
}

CUdpConnection::CUdpConnection(const CConnectionSettings& settings, const ProtocolMaker& maker)
    : CBaseConnection(CheckSettings(settings)) {
  Common::Ptr<CBaseProtocol> protocol = maker ? maker(*this, settings) : nullptr;
  if (!protocol) {
    throw CRunTimeException(RunTimeCode::kConnectionSetup, 0,
                            RunTimeMessage(ThrowSite::kBaseConnection, "no protocol", 0));
  }
  Initialize(std::move(protocol));
}

bool CUdpConnection::Start() {
  const Common::Ptr<CBaseProtocol> protocol = GetProtocol();
  if (!GetComPort() || !protocol || !protocol->Start()) return false;
  Report(FormatText(Texts::kUdpCreated, std::string_view(GetName())));
  return true;
}
