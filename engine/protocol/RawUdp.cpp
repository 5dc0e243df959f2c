// CRawUdp: binding, the peer list, the read filter and the sends to peers.
#include "engine/protocol/RawUdp.h"

#include <algorithm>

#include "Common/FormatText.h"
#include "Common/HostPortText.h"
#include "Common/Log.h"
#include "Common/RunTimeException.h"
#include "Common/SystemErrorText.h"
#include "connections/LocalPort.h"
#include "platform/Outgoing.h"

CRawUdp::CUdpClientProperty::CUdpClientProperty(std::string host, uint16_t port,
                                                std::vector<Platform::SocketAddress> addresses)
    : host_(std::move(host)), port_(port), listed_(true), addresses_(std::move(addresses)) {}

CRawUdp::CUdpClientProperty::CUdpClientProperty(const Platform::SocketAddress& sender)
    : host_(sender.HostText()), port_(sender.Port()), listed_(false), addresses_{sender} {}

bool CRawUdp::CUdpClientProperty::Matches(const Platform::SocketAddress& source) const {
  return std::any_of(addresses_.begin(), addresses_.end(),
                     [&](const Platform::SocketAddress& a) { return a.SameEndpoint(source); });
}

int CRawUdp::CUdpClientProperty::SendTo(CUSocket& socket, const uint8_t* data, size_t length) {
  int result = 0;
  for (const Platform::SocketAddress& address : addresses_) {
    if (!address.IsIpv4() && !address.IsIpv6()) continue;
    const int64_t sent = socket.SendDatagramTo(address, data, length);
    if (sent >= 0) {
      result = static_cast<int>(sent);
      break;
    }
    lastError_.store(static_cast<int>(-sent));
    if (!listed_) {
      WriteLog(kLogUdp, address.IsIpv6() ? "CRawUdp::CUdpClientProperty::SendTo: ip6"
                                         : "CRawUdp::CUdpClientProperty::SendTo: ip");
    }
  }
  sent_.fetch_add(result);
  return result;
}

bool CRawUdp::CUdpClientProperty::Lose(int64_t bytes) {
  int64_t lost = lostRun_.load();
  for (;;) {
    const int64_t next = lost < 0 ? bytes : lost + bytes;
    if (lostRun_.compare_exchange_weak(lost, next)) return lost < 0;
  }
}

int64_t CRawUdp::CUdpClientProperty::Delivered() {
  if (lostRun_.load() < 0) return 0;  // the common case costs no write
  const int64_t lost = lostRun_.exchange(-1);
  return lost < 0 ? 0 : lost;
}

CRawUdp::CRawUdp(CProtocolOwner* connection, CPacketScheduler::Queues queues)
    : CBaseProtocol(connection, queues), socket_(new CUSocketProtocol(this)) {}

CRawUdp::~CRawUdp() {
  StopTransfer();
  socket_->DetachOwner();
  socket_->CloseSockets(false);
}

std::vector<CRawUdp::PeerPtr> CRawUdp::Peers() const {
  std::lock_guard<std::mutex> lock(peersMutex_);
  return peers_;
}

bool CRawUdp::ApplyPortSettings(const CConnectionSettings& settings) {
  // Checked before anything is stored. Port 0 would bind a port of the system's choosing, another
  // on each address family, that no peer can know to send to.
  if (UdpLocalPort(settings) == 0) {
    ThrowRefusal(RunTimeCode::kUdpSetup, ThrowSite::kUdpConnection,
                 FormatText("%s: local port 0 (<incomeport> port, or without it the first <host>'s "
                            "port): a UDP connection binds a port from 1 to 65535",
                            Texts::kBadNetworkSettings));
  }
  if (!CBaseProtocol::ApplyPortSettings(settings)) return false;
  {
    std::lock_guard<std::mutex> lock(peersMutex_);
    readAccess_ = settings.readAccess;
    writeAccess_ = settings.writeAccess;
  }
  SetWriteAccessMode(settings.writeAccess);
  return true;
}

bool CRawUdp::ApplyControlLines(const CConnectionSettings& settings) {
  CBaseProtocol::ApplyControlLines(settings);  // drives the lines for IsConnected()
  if (!IsConnected()) SetControlLines(true);
  return true;
}

bool CRawUdp::ApplyNetworkSettings(const CConnectionSettings& settings) {
  localPort_.store(UdpLocalPort(settings));
  // Resolved outside the lock: a slow resolver never holds up the reader or the port.
  std::vector<PeerPtr> peers;
  for (const CHostEntry& host : settings.hosts) {
    const auto port = static_cast<uint16_t>(host.port);
    std::vector<Platform::SocketAddress> addresses =
        Platform::ResolveAll(host.name, port, static_cast<int>(Platform::IpSocketKind::Udp)).addresses;
    if (addresses.empty()) continue;  // a host that does not resolve is left out
    peers.push_back(std::make_shared<CUdpClientProperty>(host.name, port, std::move(addresses)));
  }
  std::lock_guard<std::mutex> lock(peersMutex_);
  peers_ = std::move(peers);
  current_.reset();
  return true;
}

bool CRawUdp::IsConnected() const { return opening_.load() || socket_->IsOpen(); }

bool CRawUdp::StartNetwork() {
  const uint16_t port = localPort_.load();
  if (!socket_->Listen(CUSocket::Kind::Udp, port) || !socket_->StartReader(true)) {
    const int error = socket_->LastError();
    socket_->CloseSockets(true);
    const std::string text = FormatText(kBindFailed, static_cast<int32_t>(port));
    Report(text);
    SetLastErrorText(text + ": " + GetSystemErrorText(error));
    return false;
  }
  return true;
}

bool CRawUdp::Stop() {
  // Closed once its reader has ended; a send that took the socket before has returned once the
  // transfer lock is free (every send runs under it), so the port is free for the next bind
  // when this returns.
  socket_->CloseSockets(true);
  CCSLock::Guard sends(*TransferLock());
  return true;
}

void CRawUdp::WriteStatistics(GUIConnections::SStatusReport& report) const {
  report.serverState = socket_->IsOpen() ? ServerState::kListening : ServerState::kNotListening;
  for (const PeerPtr& peer : Peers()) {
    GUIConnections::SRemoteHostReport host;
    host.host = peer->Host();
    host.port = peer->Port();
    host.state = 1;
    host.sent = peer->Sent();
    host.recv = peer->Received();
    host.time = peer->Created();
    report.hosts.push_back(std::move(host));
  }
}

void CRawUdp::OnPortOpened(CComPort& port, bool opened) {
  opening_.store(true);
  CBaseProtocol::OnPortOpened(port, opened);
  opening_.store(false);
}

void CRawUdp::OnSocketClosed(CUSocketProtocol& socket) { socket.CloseSockets(true); }

CRawUdp::PeerPtr CRawUdp::Filter(const Platform::SocketAddress& source, int64_t length) {
  switch (readAccess_) {
    case 0:
      return nullptr;
    case 1:
      if (!peers_.empty() && !peers_.front()->Matches(source)) return nullptr;
      break;
    case 2:
      if (!peers_.empty() && !peers_.back()->Matches(source)) return nullptr;
      break;
    case 3:
      if (current_) {
        if (!current_->Matches(source)) return nullptr;
        current_->AddReceived(length);
        return current_;
      }
      break;
    default:
      break;
  }
  for (const PeerPtr& peer : peers_) {
    if (peer->Matches(source)) {
      peer->AddReceived(length);
      current_ = peer;
      return current_;
    }
  }
  // An unlisted sender: the current one again, or a new record of its own.
  if (!current_ || current_->Listed() || !current_->Matches(source)) {
    current_ = std::make_shared<CUdpClientProperty>(source);
  }
  current_->AddReceived(length);
  return current_;
}

void CRawUdp::OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) {
  const std::optional<std::vector<uint8_t>> bytes = ReadSocket(*socket, count);
  if (!bytes || bytes->empty()) return;  // nothing, a failure or an empty datagram: never a close
  const Platform::SocketAddress source = socket->SenderAddress();
  {
    std::lock_guard<std::mutex> lock(peersMutex_);
    if (!Filter(source, static_cast<int64_t>(bytes->size()))) return;
  }
  WriteToPort(bytes->data(), bytes->size());
  PauseIfPortFull(*socket);
}

std::vector<boost::intrusive_ptr<CUSocketProtocol>> CRawUdp::ReadingSockets() const {
  return {socket_};
}

int CRawUdp::SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) {
  if (length == 0) return 0;
  std::vector<PeerPtr> targets;
  {
    std::lock_guard<std::mutex> lock(peersMutex_);
    switch (writeAccessMode) {
      case 1:
        if (!peers_.empty()) targets.push_back(peers_.front());
        break;
      case 2:
        if (!peers_.empty()) targets.push_back(peers_.back());
        break;
      case 3:
        if (current_) targets.push_back(current_);
        break;
      case 4:
        targets = peers_;
        break;
      default:
        break;
    }
  }
  int total = 0;
  // A port read may be larger than a datagram can be: it goes as several, in order.
  for (size_t offset = 0; offset < length; offset += kMaxDatagram) {
    const size_t piece = std::min(kMaxDatagram, length - offset);
    for (const PeerPtr& peer : targets) total += SendToPeer(*peer, data + offset, piece);
  }
  // A block that went to no peer did not go out: the connection's count says what did.
  if (total == 0 && !targets.empty()) UncountFromPort(static_cast<int64_t>(length));
  return total;
}

int CRawUdp::SendToPeer(CUdpClientProperty& peer, const uint8_t* data, size_t length) {
  const int sent = peer.SendTo(*socket_, data, length);
  if (sent > 0) {
    if (const int64_t lost = peer.Delivered()) {
      Report(FormatText(kDatagramsGoAgain, std::string_view(LogHostPort(peer.Host(), peer.Port())),
                        std::string_view(std::to_string(lost))));
    }
  } else if (peer.Lose(static_cast<int64_t>(length))) {
    Report(FormatText(kDatagramsLost, std::string_view(LogHostPort(peer.Host(), peer.Port())),
                      std::string_view(GetSystemErrorText(peer.LastError()))));
  }
  return sent;
}
