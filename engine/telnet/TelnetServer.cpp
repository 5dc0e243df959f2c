// CTelnetServer: the raw server's sockets with a Telnet session between the client and the port.
#include "engine/telnet/TelnetServer.h"

#include <algorithm>
#include <string_view>

#include "Common/FormatText.h"
#include "Common/Texts.h"
#include "engine/telnet/TelnetPeerSocket.h"

CTelnetServer::CTelnetServer(CProtocolOwner* connection, CPacketScheduler::Queues queues,
                             CInactivityQueue* inactivity)
    : CTelnetProtocol(ETelnetRole::kServer, connection, queues, inactivity) {}

CTelnetServer::~CTelnetServer() { StopTransfer(); }

bool CTelnetServer::ApplyPortSettings(const CConnectionSettings& settings) {
  CConnectionSettings telnet = settings;
  telnet.maxConnections = 1;
  telnet.readAccess = 4;
  telnet.writeAccess = 4;
  if (!CRawServer::ApplyPortSettings(telnet)) return false;
  ApplyTelnetFlags(settings);
  return true;
}

bool CTelnetServer::ApplyNetworkSettings(const CConnectionSettings& settings) {
  CConnectionSettings telnet = settings;
  telnet.maxConnections = 1;
  return CRawServer::ApplyNetworkSettings(telnet);
}

void CTelnetServer::OnRefusedFull() {}

bool CTelnetServer::OpenPortForClient(CComPortReal& port) {
  if (port.IsOpen()) return true;
  switch (port.OpenNow()) {
    case CComPortReal::OpenNowResult::kOpen:
      return true;
    case CComPortReal::OpenNowResult::kFailed:
      Report(FormatText(Texts::kCannotOpenPort, std::string_view(port.Name())));
      return false;
    case CComPortReal::OpenNowResult::kStopped:
      break;
  }
  return false;  // the connection stops: the client goes without a word
}

void CTelnetServer::OnClientReady(CUSocketProtocol& client) {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  sessionClient_ = &client;
  session_.Start();
}

void CTelnetServer::SendCached(CUSocketProtocol&, const std::vector<uint8_t>& bytes) {
  session_.SendData(bytes);
}

void CTelnetServer::OnSocketDisconnected(CUSocketProtocol& socket) {
  CRawServer::OnSocketDisconnected(socket);
  // Only the session of this client ends: the next client may have started its own already.
  std::lock_guard<std::mutex> lock(sessionMutex_);
  if (&socket != sessionClient_) return;
  sessionClient_ = nullptr;
  session_.Reset();
}

void CTelnetServer::OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) {
  const std::vector<uint8_t> bytes = ReadStream(*socket, count);
  if (!bytes.empty()) session_.Receive(bytes);
  PauseIfPortFull(*socket);
}

int CTelnetServer::SendToNetwork(const uint8_t* data, size_t length, int32_t) {
  if (length == 0) return 0;
  // The transfer lock is held: the client list stays as it is until this returns. A block the
  // client's socket cannot send it keeps as plain data, and its leaving hands that on.
  if (!IsConnected()) {
    ListeningSocket().Add(data, length);
    return 0;
  }
  if (session_.SendData(std::span<const uint8_t>(data, length))) {
    return static_cast<int>(std::min<size_t>(length, INT32_MAX));
  }
  return 0;
}

CTelnetServer::SocketPtr CTelnetServer::MakeClientSocket(CInactivityQueue* inactivity) {
  return SocketPtr(new CTelnetPeerSocket(this, inactivity, Common::Ptr<CBaseProtocol>(this)));
}

bool CTelnetServer::WriteMessage(std::span<const uint8_t> message) {
  // The client of the running session: a client whose peer has closed may still be listed, older.
  const SocketPtr client = NewestClient();
  if (!client || message.empty()) return false;
  const int size = static_cast<int>(message.size());
  return client->Send(message.data(), size) == size;
}
