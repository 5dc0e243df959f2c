// CTelnetClient: the raw client's host socket with a Telnet session between the host and the port.
#include "engine/telnet/TelnetClient.h"

#include <algorithm>

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Common/Texts.h"
#include "engine/telnet/TelnetPeerSocket.h"

CTelnetClient::CTelnetClient(CProtocolOwner* connection, CPacketScheduler::Queues queues,
                             CInactivityQueue* inactivity)
    : CTelnetProtocol(ETelnetRole::kClient, connection, queues, inactivity), inactivity_(inactivity) {}

CTelnetClient::~CTelnetClient() { StopTransfer(); }

CTelnetClient::SocketPtr CTelnetClient::MakeHostSocket() {
  return SocketPtr(new CTelnetPeerSocket(this, inactivity_));
}

std::vector<CHostEntry> CTelnetClient::HostsToUse(const CConnectionSettings& settings) const {
  if (settings.hosts.empty()) return {};
  return {settings.hosts.front()};
}

bool CTelnetClient::CacheGoesTo(const CUSocketProtocol&) const { return false; }

bool CTelnetClient::ApplyPortSettings(const CConnectionSettings& settings) {
  // Refused here, before anything is stored, and not only by the network part that follows.
  if (settings.hosts.empty()) {
    ThrowRefusal(RunTimeCode::kConnectionSetup, ThrowSite::kBaseConnection,
                 FormatText("%s: a Telnet client needs a <host> in <network> to connect to",
                            Texts::kBadNetworkSettings));
  }
  CConnectionSettings telnet = settings;
  telnet.readAccess = 4;
  telnet.writeAccess = 4;
  if (!CRawClient::ApplyPortSettings(telnet)) return false;
  ApplyTelnetFlags(settings);
  return true;
}

bool CTelnetClient::ApplyNetworkSettings(const CConnectionSettings& settings) {
  if (settings.hosts.empty()) return false;
  return CRawClient::ApplyNetworkSettings(settings);
}

CTelnetClient::SocketPtr CTelnetClient::Host() const {
  const std::vector<SocketPtr> sockets = HostSockets();
  return sockets.empty() ? nullptr : sockets.front();
}

bool CTelnetClient::OnSocketConnected(CUSocketProtocol& socket) {
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!session_.Start()) return false;
    const std::vector<uint8_t> cached = socket.Take();
    // What the socket cannot send of it, it keeps for the next connection itself.
    if (!cached.empty() && !session_.SendData(cached)) return false;
    live_ = true;
  }
  return CRawClient::OnSocketConnected(socket);
}

void CTelnetClient::OnHostDisconnected(CUSocketProtocol&) {
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    live_ = false;
  }
  session_.Reset();
}

void CTelnetClient::OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) {
  const std::vector<uint8_t> bytes = ReadStream(*socket, count);
  if (!bytes.empty()) session_.Receive(bytes);
  PauseIfPortFull(*socket);
}

int CTelnetClient::SendToNetwork(const uint8_t* data, size_t length, int32_t) {
  if (length == 0) return 0;
  const SocketPtr host = Host();
  if (!host) return 0;
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (!live_) {
    host->Add(data, length);
    return 0;
  }
  // A block the socket cannot send (its connection is ending) it keeps as plain data itself.
  if (session_.SendData(std::span<const uint8_t>(data, length))) {
    return static_cast<int>(std::min<size_t>(length, INT32_MAX));
  }
  return 0;
}

bool CTelnetClient::WriteMessage(std::span<const uint8_t> message) {
  const SocketPtr host = Host();
  if (!host || message.empty()) return false;
  const int size = static_cast<int>(message.size());
  const int sent = host->Send(message.data(), size);
  if (sent == size) return true;
  if (sent > 0) {
    // Part of a message is on the wire: the rest can never follow it in order.
    if (const Platform::SocketPtr main = host->MainSocket()) main->Shutdown();
  }
  return false;
}
