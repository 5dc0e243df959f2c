// CServerConnection: makes the server's protocol and starts it.
#include "engine/connection/ServerConnection.h"

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Common/Texts.h"
#include "engine/protocol/BaseProtocol.h"
#include "engine/port/ComPortReal.h"
#include "engine/protocol/RawServer.h"
#include "engine/telnet/TelnetServer.h"

CServerConnection::CServerConnection(const CConnectionSettings& settings,
                                     CPacketScheduler::Queues queues, CInactivityQueue* inactivity)
    : CBaseConnection(settings) {
  if (settings.isRaw) {
    Initialize(Common::Ptr<CBaseProtocol>(new CRawServer(this, queues, inactivity)));
  } else {
    Initialize(Common::Ptr<CBaseProtocol>(new CTelnetServer(this, queues, inactivity)));
  }
}

bool CServerConnection::Start() {
  const Common::Ptr<CBaseProtocol> protocol = GetProtocol();
  if (!GetComPort() || !protocol) return false;
  if (protocol->Start()) {
    Report(FormatText(Texts::kServerCreated, std::string_view(GetName())));
    return true;
  }
  Report(std::string(Texts::kCannotInitialize));
  return false;
}
