// CRawClient: the host sockets, their connect series, the access modes and the per-host caches.
#include "engine/protocol/RawClient.h"

#include <algorithm>
#include <memory>
#include <string>

#include "Common/FormatText.h"
#include "Common/HostPortText.h"
#include "Common/RunTimeException.h"
#include "Common/Texts.h"
#include "engine/protocol/ReadAccess.h"
#include "engine/proxy/ProxyHandshake.h"
#include "engine/security/SecurityPlugin.h"
#include "engine/net/ThreadConnectContext.h"
#include "platform/Outgoing.h"

namespace {
void SetNoDelay(CUSocketProtocol& socket, bool on) {
  if (const Platform::SocketPtr main = socket.MainSocket()) Platform::SetNoDelay(*main, on);
}
}  // namespace

CRawClient::CRawClient(CProtocolOwner* connection, CPacketScheduler::Queues queues,
                       CInactivityQueue* inactivity)
    : CBaseProtocol(connection, queues), inactivity_(inactivity) {}

CRawClient::~CRawClient() {
  StopTransfer();
  closing_.store(true);
  StopSeries();
  for (const SocketPtr& socket : HostSockets()) {
    socket->DetachOwner();
    socket->CloseSockets(false);
  }
}

std::vector<CRawClient::SocketPtr> CRawClient::HostSockets() const {
  std::lock_guard<std::recursive_mutex> lock(clientMutex_);
  std::vector<SocketPtr> sockets;
  sockets.reserve(hosts_.size());
  for (const Host& host : hosts_) sockets.push_back(host.socket);
  return sockets;
}

CRawClient::SocketPtr CRawClient::MakeHostSocket() {
  SocketPtr socket(new CUSocketProtocol(this, inactivity_));
  socket->HoldUntilHandOver();  // OnSocketConnected hands its cache over
  return socket;
}

std::vector<CHostEntry> CRawClient::HostsToUse(const CConnectionSettings& settings) const {
  return settings.hosts;
}

void CRawClient::OnHostConnected(CUSocketProtocol&) {}
void CRawClient::OnHostDisconnected(CUSocketProtocol&) {}

bool CRawClient::CacheGoesTo(const CUSocketProtocol& socket) const {
  std::lock_guard<std::recursive_mutex> lock(clientMutex_);
  if (hosts_.empty()) return false;
  switch (writeAccess_) {
    case 4:
      return true;
    case 1:
      return hosts_.front().socket.get() == &socket;
    case 2:
      return hosts_.back().socket.get() == &socket;
    default:
      return false;
  }
}

bool CRawClient::ReconnectOn() const {
  std::lock_guard<std::recursive_mutex> lock(clientMutex_);
  return reconnect_;
}

bool CRawClient::ApplyPortSettings(const CConnectionSettings& settings) {
  if (!CBaseProtocol::ApplyPortSettings(settings)) return false;
  portOpenCondition_.store(settings.portOpenCondition);
  {
    std::lock_guard<std::recursive_mutex> lock(clientMutex_);
    if (readAccess_ != settings.readAccess || writeAccess_ != settings.writeAccess) {
      current_ = nullptr;
    }
    readAccess_ = settings.readAccess;
    writeAccess_ = settings.writeAccess;
  }
  SetSendModes(settings.sendModes);
  SetWriteAccessMode(settings.writeAccess);
  return true;
}

void CRawClient::ApplyToSocket(CUSocketProtocol& socket) const {
  SetNoDelay(socket, noDelay_.load());
  socket.SetKeepAliveTimes(keepAliveTimeMs_.load(), keepAliveIntervalMs_.load());
  if (socket.IsOpen()) socket.SetKeepAlive(keepAlive_.load());
  socket.SetInactivityTimeout(inactivityMs_.load());
}

CRawClient::Host CRawClient::MakeHost(const CHostEntry& entry) {
  Host host;
  host.socket = MakeHostSocket();
  host.socket->SetRemote(entry.name, static_cast<uint16_t>(entry.port));
  host.socket->SetProxy(proxy_.port, proxy_.dns, proxy_.kind, proxy_.host, proxy_.user,
                        proxy_.password);
  host.socket->SetLimit(cacheLimit_.load());
  ApplyToSocket(*host.socket);
  if (SecurityWanted()) {
    Platform::Result loaded;
    std::unique_ptr<CSecurityHooks> plugins = MakeSecurity(loaded);
    if (plugins) {
      host.socket->SetSecurity(std::move(plugins));
    } else {
      // Never connected in the clear when encryption or authentication was asked for.
      host.usable = false;
      Report("Could not apply security settings. " + loaded.message());
    }
  }
  return host;
}

bool CRawClient::ApplyNetworkSettings(const CConnectionSettings& settings) {
  keepAlive_.store(settings.keepAlive);
  noDelay_.store(settings.nagleDisabled);
  keepAliveTimeMs_.store(static_cast<uint32_t>(std::max(settings.keepAliveTime, 0)));
  keepAliveIntervalMs_.store(static_cast<uint32_t>(std::max(settings.keepAliveInterval, 0)));
  inactivityMs_.store(settings.inactivityBreak
                          ? static_cast<uint32_t>(std::max(settings.inactivityTimeout, 0))
                          : 0);
  cacheLimit_.store(settings.portBuffer ? settings.portBufferMax : 0);
  const ProxySettings proxy = ProxySettingsFromRecord(settings);

  bool connect = false;
  bool connectNow = false;
  bool proxyChanged = false;
  std::vector<SocketPtr> existing;
  {
    std::lock_guard<std::recursive_mutex> lock(clientMutex_);
    if (settings.reconnectTimeout >= 0) reconnectWaitMs_ = settings.reconnectTimeout;
    if (settings.reconnect != reconnect_) {
      reconnect_ = settings.reconnect;
      connect = reconnect_;
    }
    proxyChanged = !hosts_.empty() && hosts_.front().socket->Proxy() != proxy;
    proxy_ = proxy;
    for (const Host& host : hosts_) existing.push_back(host.socket);
  }
  if (proxyChanged) {
    Disconnect();
    connect = true;
    connectNow = true;
  }
  for (const SocketPtr& socket : existing) {
    ApplyToSocket(*socket);
    socket->SetProxy(proxy.port, proxy.dns, proxy.kind, proxy.host, proxy.user, proxy.password);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(clientMutex_);
    for (const CHostEntry& entry : HostsToUse(settings)) {
      const bool known = std::any_of(hosts_.begin(), hosts_.end(), [&](const Host& host) {
        return host.socket->RemoteHost() == entry.name &&
               host.socket->RemotePort() == static_cast<uint16_t>(entry.port);
      });
      if (!known) hosts_.push_back(MakeHost(entry));
    }
  }
  if (connect) Connect(connectNow);
  return true;
}

bool CRawClient::AnyHostOpen() const {
  for (const SocketPtr& socket : HostSockets()) {
    if (socket->IsOpen()) return true;
  }
  return false;
}

bool CRawClient::IsConnected() const { return AnyHostOpen(); }

void CRawClient::ConnectHost(const SocketPtr& socket, bool connectNow) {
  if (closing_.load() || Draining() || socket->IsOpen()) return;
  const auto series = std::make_shared<CStopEvent>();
  bool reconnect = false;
  int waitMs = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(clientMutex_);
    const auto host = std::find_if(hosts_.begin(), hosts_.end(),
                                   [&](const Host& h) { return h.socket == socket; });
    if (host == hosts_.end() || !host->usable) return;
    if (host->series && !host->series->IsSignalled()) {
      // Its series is still trying (one attempt per socket at a time), unless it was started
      // to try only once and reconnecting is on now.
      if (!connectNow && (host->retrying || !reconnect_)) return;
      host->series->Signal();
    }
    host->series = series;
    host->retrying = reconnect_;
    reconnect = reconnect_;
    waitMs = reconnectWaitMs_;
  }
  // The series marks itself ended, so that the next loss starts a new one.
  if (!CThreadConnectContext::Start(reconnect, connectNow, series, socket, waitMs,
                                    [series] { series->Signal(); })) {
    series->Signal();  // the next loss, port open or settings change tries again
    Report(FormatText(kConnectNotStarted, std::string_view(LogHost(socket->RemoteHost())),
                      static_cast<int32_t>(socket->RemotePort())));
  }
}

bool CRawClient::Connect(bool connectNow) {
  for (const SocketPtr& socket : HostSockets()) ConnectHost(socket, connectNow);
  return true;
}

void CRawClient::StopSeries() {
  std::lock_guard<std::recursive_mutex> lock(clientMutex_);
  for (Host& host : hosts_) {
    if (host.series) host.series->Signal();
  }
}

bool CRawClient::Disconnect() {
  StopSeries();
  for (const SocketPtr& socket : HostSockets()) socket->CloseSockets(false);
  {
    // Closed without their leaves: none of them counts as connected any more.
    const std::lock_guard<std::mutex> use(portUseMutex_);
    joined_.clear();
  }
  std::lock_guard<std::recursive_mutex> lock(clientMutex_);
  current_ = nullptr;
  return true;
}

bool CRawClient::StartNetwork() { return Connect(true); }

void CRawClient::StopTaking() {
  // The host sockets stay the same objects: a series that connects one after this finds it no
  // longer read.
  CBaseProtocol::StopTaking();
  StopSeries();
}

bool CRawClient::Stop() {
  StopSeries();
  for (const SocketPtr& socket : HostSockets()) socket->DetachOwner();
  return Disconnect();
}

namespace {
std::string PeerName(const CUSocketProtocol& socket) {
  return socket.RemoteHost() + ":" + std::to_string(socket.RemotePort());
}
}  // namespace

std::vector<CBaseProtocol::SKeptForPeer> CRawClient::TakeKeptForPeers() {
  std::vector<SKeptForPeer> kept;
  for (const SocketPtr& socket : HostSockets()) {
    if (std::vector<uint8_t> bytes = socket->Take(); !bytes.empty()) {
      kept.push_back(SKeptForPeer{PeerName(*socket), std::move(bytes)});
    }
  }
  return kept;
}

void CRawClient::KeepForPeers(std::vector<SKeptForPeer> kept) {
  for (const SocketPtr& socket : HostSockets()) {
    const std::string name = PeerName(*socket);
    for (const SKeptForPeer& entry : kept) {
      if (entry.peer != name) continue;
      // Older than anything the socket holds now.
      const std::vector<uint8_t> newer = socket->Take();
      socket->Add(entry.bytes);
      socket->Add(newer);
    }
  }
}

void CRawClient::WriteStatistics(GUIConnections::SStatusReport& report) const {
  std::vector<Host> hosts;
  {
    std::lock_guard<std::recursive_mutex> lock(clientMutex_);
    hosts = hosts_;
  }
  for (const Host& entry : hosts) {
    const SocketPtr& socket = entry.socket;
    GUIConnections::SRemoteHostReport host;
    if (!entry.failure.empty()) {
      host.failureCode = entry.failureCode;
      host.failure = entry.failure;
      host.failureTime = entry.failureTime;
    }
    host.host = socket->RemoteHost();
    host.port = socket->RemotePort();
    host.state = socket->IsOpen() ? 1 : 0;
    host.sent = static_cast<int64_t>(socket->BytesSent());
    host.recv = static_cast<int64_t>(socket->BytesReceived());
    host.time = socket->ConnectionTime().value_or(std::chrono::system_clock::time_point{});
    report.hosts.push_back(std::move(host));
  }
}

void CRawClient::OnPortOpened(CComPort& port, bool opened) {
  CBaseProtocol::OnPortOpened(port, opened);
  if (!portOpenCondition_.load() || !port.IsVirtual()) return;
  if (opened) {
    Connect(true);
  } else {
    Disconnect();
  }
}

bool CRawClient::OnSocketConnected(CUSocketProtocol& socket) {
  // The series that made this connection is done, before the reader can see the host go and ask
  // for the next one. That series only: a newer one, started by a settings change while this
  // connection was on its way, goes on (it waits for this attempt and then connects anew).
  if (const CStopEventPtr made = socket.ConnectingStop()) made->Signal();
  {
    std::lock_guard<std::recursive_mutex> lock(clientMutex_);
    for (Host& host : hosts_) {
      if (host.socket.get() == &socket) host.failure.clear();
    }
  }
  const Common::Ptr<CComPortReal> port = GetComPort();
  {
    // After the close of a last host's leave that runs meanwhile, never inside it.
    const std::lock_guard<std::mutex> use(portUseMutex_);
    if (std::find(joined_.begin(), joined_.end(), &socket) == joined_.end()) joined_.push_back(&socket);
    if (OpensPortForHosts(port) && !port->IsOpen()) StartPortOpen(*port);  // the first host opens it
  }
  SetControlLines(true);
  SetNoDelay(socket, noDelay_.load());
  socket.SetKeepAlive(keepAlive_.load());
  Report(FormatText(Texts::kEstablishedWith, std::string_view(LogHost(socket.RemoteHost())),
                    static_cast<int32_t>(socket.RemotePort())));
  OnHostConnected(socket);
  // The port's blocks sent to the host since it connected wait behind its cache until here.
  socket.HandOver(CacheGoesTo(socket));
  // Read only now: a host that speaks becomes the current one (mode 3), and the port's blocks for
  // it would otherwise wait in a cache that is not handed to it.
  if (!socket.StartReader(true)) {
    // Nothing would read the host (its bytes, its close): it is turned away as a lost host, its
    // queued bytes back in its cache, and connected again after the reconnect wait.
    Report(std::string(Texts::kErrorOnRecv));
    OnSocketClosed(socket);
    return true;
  }
  OfferPortData();  // the port may have waited for hosts that have no room
  return true;
}

bool CRawClient::OpensPortForHosts(const Common::Ptr<CComPortReal>& port) const {
  return portOpenCondition_.load() && port && !port->IsVirtual();
}

void CRawClient::OnSocketDisconnected(CUSocketProtocol& socket) {
  const Common::Ptr<CComPortReal> port = GetComPort();
  bool anyOpen = false;
  {
    // The last host is the last one to leave, counted under the lock: of two hosts that go at
    // once, the one whose leave comes second closes the port, so no leave waits for a port's
    // thread on which the other one is told (a peer closed by CUSocket::PullNow).
    const std::lock_guard<std::mutex> use(portUseMutex_);
    std::erase(joined_, &socket);
    anyOpen = !joined_.empty();
    if (!anyOpen && OpensPortForHosts(port)) {
      // The port closes with the last host, after what the hosts sent has drained; what it read
      // and did not hand on is kept as any byte is that comes while the hosts are away (the port
      // buffer), behind what the host's socket kept of its own.
      if (port->IsOpen()) CloseAfterLastPeer(*port);
    } else if (!anyOpen && port) {
      // The session's bytes drain, and never reach the device in a later session.
      port->EndSession();
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(clientMutex_);
    if (current_ == &socket) current_ = nullptr;
  }
  if (!anyOpen) SetControlLines(false);
  OnHostDisconnected(socket);
  Report(FormatText(Texts::kConnectionLostHostPort,
                    std::string_view(LogHost(socket.RemoteHost())),
                    static_cast<int32_t>(socket.RemotePort())));
  OfferPortData();  // the port may have waited for this host's room
}

void CRawClient::OnSocketClosed(CUSocketProtocol& socket) {
  socket.CloseSockets(true);
  if (closing_.load() || !ReconnectOn()) return;
  // Only this host starts again; a series still running for it is left alone.
  ConnectHost(SocketPtr(&socket), false);
}

void CRawClient::OnSocketConnectFailed(CUSocketProtocol& socket, int error,
                                       const std::string& answer) {
  const std::string reason = ProxyHandshake::FailureText(error, answer);
  std::string way;
  {
    std::lock_guard<std::recursive_mutex> lock(clientMutex_);
    const auto host = std::find_if(hosts_.begin(), hosts_.end(),
                                   [&](const Host& h) { return h.socket.get() == &socket; });
    if (host == hosts_.end()) return;
    const bool news = host->failure != reason;
    host->failureCode = error;
    host->failure = reason;
    host->failureTime = std::chrono::system_clock::now();
    if (!news) return;
    if (proxy_.kind != EProxyType::None) {
      way = " through the proxy " + LogHostPort(proxy_.host, proxy_.port);
    }
  }
  Report(FormatText(kCannotConnect,
                    std::string_view(LogHostPort(socket.RemoteHost(), socket.RemotePort())),
                    std::string_view(way), std::string_view(reason)));
}

bool CRawClient::PassesReadFilter(const CUSocketProtocol* socket) {
  std::lock_guard<std::recursive_mutex> lock(clientMutex_);
  const CUSocketProtocol* first = hosts_.empty() ? nullptr : hosts_.front().socket.get();
  const CUSocketProtocol* last = hosts_.empty() ? nullptr : hosts_.back().socket.get();
  return PassesReadAccess(readAccess_, socket, first, last, current_);
}

void CRawClient::OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) {
  const std::vector<uint8_t> bytes = ReadStream(*socket, count);
  if (!bytes.empty() && PassesReadFilter(socket.get())) WriteToPort(bytes.data(), bytes.size());
  PauseIfPortFull(*socket);
}

bool CRawClient::CanSendMore() const {
  const int32_t mode = WriteAccessMode();
  std::lock_guard<std::recursive_mutex> lock(clientMutex_);
  bool waiting = false;  // a connected target without room
  for (size_t i = 0; i < hosts_.size(); ++i) {
    const CUSocketProtocol& socket = *hosts_[i].socket;
    const bool target = mode == 4 || (mode == 1 && i == 0) ||
                        (mode == 2 && i + 1 == hosts_.size()) || (mode == 3 && &socket == current_);
    if (!target || !socket.IsOpen()) continue;
    if (socket.HasRoom()) return true;
    waiting = true;
  }
  return !waiting;
}

int CRawClient::SendToHost(CUSocketProtocol& socket, const uint8_t* data, size_t length) {
  const int size = static_cast<int>(std::min<size_t>(length, INT32_MAX));
  // A block the socket could not send or queue is kept in its cache by the socket itself.
  return socket.Send(data, size);
}

int CRawClient::SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) {
  if (length == 0) return 0;
  if (writeAccessMode >= 1 && writeAccessMode <= 3) {
    SocketPtr target;
    {
      std::lock_guard<std::recursive_mutex> lock(clientMutex_);
      if (!hosts_.empty()) {
        if (writeAccessMode == 1) target = hosts_.front().socket;
        if (writeAccessMode == 2) target = hosts_.back().socket;
        if (writeAccessMode == 3) {
          for (const Host& host : hosts_) {
            if (host.socket.get() == current_) target = host.socket;
          }
        }
      }
    }
    return target ? SendToHost(*target, data, length) : 0;  // no current socket: dropped
  }
  if (writeAccessMode != 4) return 0;
  int result = 0;
  for (const SocketPtr& socket : HostSockets()) result = SendToHost(*socket, data, length);
  return result;
}
