// CUdpConnection: refuses Telnet, takes its protocol from the maker and starts it.
#include "engine/connection/UdpConnection.h"

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Common/Texts.h"
#include "engine/protocol/BaseProtocol.h"

const CConnectionSettings& CUdpConnection::CheckSettings(const CConnectionSettings& settings) {
  if (!settings.isRaw) {
    ThrowRefusal(RunTimeCode::kUdpSetup, ThrowSite::kUdpConnection,
                 FormatText("%s: a UDP connection is RAW only, not TELNET",
                            Texts::kBadProtocolSettings));
  }
  return settings;
}

CUdpConnection::CUdpConnection(const CConnectionSettings& settings, const ProtocolMaker& maker)
    : CBaseConnection(CheckSettings(settings)) {
  Common::Ptr<CBaseProtocol> protocol = maker ? maker(*this, settings) : nullptr;
  if (!protocol) {
    ThrowRefusal(RunTimeCode::kConnectionSetup, ThrowSite::kBaseConnection,
                 FormatText("%s: no protocol could be made for it", Texts::kBadProtocolSettings));
  }
  Initialize(std::move(protocol));
}

bool CUdpConnection::Start() {
  const Common::Ptr<CBaseProtocol> protocol = GetProtocol();
  if (!GetComPort() || !protocol || !protocol->Start()) return false;
  Report(FormatText(Texts::kUdpCreated, std::string_view(GetName())));
  return true;
}
