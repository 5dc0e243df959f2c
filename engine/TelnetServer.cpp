// CTelnetServer: the raw server's sockets with a Telnet session between the client and the port.
#include "engine/TelnetServer.h"

#include <algorithm>

namespace {
constexpr int kReadChunk = 64 * 1024;
}

CTelnetServer::CTelnetServer(CBaseConnection* connection, CPacketScheduler::Queues queues,
                             CInactivityQueue* inactivity)
    : CRawServer(connection, queues, inactivity),
      port_([this] { return GetComPort(); },
            [this](const uint8_t* data, size_t length) { WriteToPort(data, length); }),
      session_(ETelnetRole::kServer, port_, *this) {}

CTelnetServer::~CTelnetServer() { StopTransfer(); }

bool CTelnetServer::ApplyPortSettings(const CConnectionSettings& settings) {
  CConnectionSettings telnet = settings;
  telnet.maxConnections = 1;
  telnet.readAccess = 4;
  telnet.writeAccess = 4;
  if (!CRawServer::ApplyPortSettings(telnet)) return false;
  CTelnetFlags flags;
  flags.dynamic = settings.telnetDynamic;
  flags.paired = settings.telnetPaired;
  flags.peerDtr = settings.telnetLines.dtr;
  flags.peerRts = settings.telnetLines.rts;
  flags.peerDcd = settings.telnetLines.dcd;
  session_.SetFlags(flags);
  return true;
}

bool CTelnetServer::ApplyNetworkSettings(const CConnectionSettings& settings) {
  CConnectionSettings telnet = settings;
  telnet.maxConnections = 1;
  return CRawServer::ApplyNetworkSettings(telnet);
}

bool CTelnetServer::OnAccept(CUSocketProtocol& listener, Platform::SocketPtr socket,
                             const Platform::SocketAddress& address) {
  // One client at a time; a second is turned away without a word.
  if (GetClientCount() + static_cast<int>(Handshaking()) >= 1) return false;
  return CRawServer::OnAccept(listener, std::move(socket), address);
}

void CTelnetServer::OnClientReady(CUSocketProtocol&) { session_.Start(); }

void CTelnetServer::SendCached(CUSocketProtocol&, const std::vector<uint8_t>& bytes) {
  session_.SendData(bytes);
}

void CTelnetServer::OnSocketDisconnected(CUSocketProtocol& socket) {
  CRawServer::OnSocketDisconnected(socket);
  if (&socket != &ListeningSocket() && !IsConnected()) session_.Reset();
}

void CTelnetServer::OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp(count, 1, kReadChunk)));
  const int read = socket->Recv(buffer.data(), static_cast<int>(buffer.size()));
  if (read < 0) {
    OnSocketClosed(*socket);
    return;
  }
  if (read == 0) return;
  session_.Receive(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(read)));
}

int CTelnetServer::SendToNetwork(const uint8_t* data, size_t length, int32_t) {
  if (length == 0) return 0;
  if (IsConnected() && session_.SendData(std::span<const uint8_t>(data, length))) {
    return static_cast<int>(std::min<size_t>(length, INT32_MAX));
  }
  ListeningSocket().Add(data, length);
  return 0;
}

bool CTelnetServer::WriteMessage(std::span<const uint8_t> message) {
  const SocketPtr client = OldestClient();
  if (!client || message.empty()) return false;
  const int size = static_cast<int>(message.size());
  return client->Send(message.data(), size) == size;
}

void CTelnetServer::OnBreak(CComPort&) { session_.OnBreak(); }
void CTelnetServer::OnBreakOff(CComPort&) { session_.OnBreakOff(); }

void CTelnetServer::ModemLinesChanged(CComPort& port) {
  if (const auto status = port.GetModemStatus()) session_.OnModemStatus(static_cast<uint8_t>(*status & 0xF0));
}
void CTelnetServer::OnCtsChanged(CComPort& port, bool) { ModemLinesChanged(port); }
void CTelnetServer::OnDsrChanged(CComPort& port, bool) { ModemLinesChanged(port); }
void CTelnetServer::OnDcdChanged(CComPort& port, bool) { ModemLinesChanged(port); }
void CTelnetServer::OnRingChanged(CComPort& port, bool) { ModemLinesChanged(port); }

void CTelnetServer::OnLineControlChanged(CComPort&, uint8_t stopBits, uint8_t parity,
                                         uint8_t dataBits) {
  session_.OnLineControlChanged(CTelnetLineControl{stopBits, parity, dataBits});
}

void CTelnetServer::OnHandFlowChanged(CComPort&, uint32_t controlHandShake, uint32_t flowReplace,
                                      int32_t xonLimit, int32_t xoffLimit) {
  session_.OnHandFlowChanged(CTelnetHandFlow{controlHandShake, flowReplace, xonLimit, xoffLimit});
}

void CTelnetServer::OnBaudRateChanged(CComPort&, uint32_t baud) { session_.OnBaudRateChanged(baud); }
