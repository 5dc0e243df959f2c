// CRawServer: listening, the client list, the access modes and the listening socket's cache.
#include "engine/protocol/RawServer.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "Common/FormatText.h"
#include "Common/HostPortText.h"
#include "Common/RunTimeException.h"
#include "Common/SystemErrorText.h"
#include "Common/Texts.h"
#include "engine/protocol/ReadAccess.h"
#include "platform/ThreadStart.h"

namespace {
constexpr const char* kCannotAttach = "Could not attach socket.";

// An accepted client's socket. It holds its protocol, so that a callback still running on the
// socket's thread after the client left the list never outlives the protocol it calls.
class CServerClientSocket : public CUSocketProtocol {
 public:
  CServerClientSocket(CBaseProtocol* protocol, CInactivityQueue* inactivity)
      : CUSocketProtocol(protocol, inactivity), protocol_(protocol) {}

 private:
  const Common::Ptr<CBaseProtocol> protocol_;
};

void SetNoDelay(CUSocketProtocol& socket, bool on) {
  if (const Platform::SocketPtr main = socket.MainSocket()) Platform::SetNoDelay(*main, on);
}
}  // namespace

CRawServer::CRawServer(CProtocolOwner* connection, CPacketScheduler::Queues queues,
                       CInactivityQueue* inactivity)
    : CBaseProtocol(connection, queues),
      inactivity_(inactivity),
      listener_(new CUSocketProtocol(this, inactivity)),
      refusals_([this](uint64_t count) {
        Report(FormatText(kMoreRejected, static_cast<int32_t>(std::min<uint64_t>(count, INT32_MAX))));
      }) {}

CRawServer::~CRawServer() {
  StopTransfer();
  listener_->DetachOwner();
  listener_->CloseSockets(false);
  for (const Client& client : Clients()) {
    client.socket->DetachOwner();
    client.socket->CloseSockets(false);
  }
}

std::list<CRawServer::Client> CRawServer::Clients() const {
  std::lock_guard<std::recursive_mutex> lock(serverMutex_);
  return clients_;
}

bool CRawServer::ApplyPortSettings(const CConnectionSettings& settings) {
  // Refused before anything is stored, so a running server keeps serving as it was.
  if (settings.maxConnections <= 0) {
    ThrowRefusal(RunTimeCode::kServerSetup, ThrowSite::kRawServer,
                 FormatText("%s: <maxconnections> value %d: a server serves at least 1 client",
                            Texts::kBadProtocolSettings, settings.maxConnections));
  }
  if (settings.localPort == 0) {
    // Port 0 would take a port of the system's choosing, another on each address family, that no
    // client can know.
    ThrowRefusal(RunTimeCode::kServerSetup, ThrowSite::kRawServer,
                 FormatText("%s: <incomeport> port 0: a server listens on a port from 1 to 65535",
                            Texts::kBadNetworkSettings));
  }
  if (!CBaseProtocol::ApplyPortSettings(settings)) return false;
  portOpenCondition_.store(settings.portOpenCondition);
  maxConnections_.store(settings.maxConnections);
  {
    std::lock_guard<std::recursive_mutex> lock(serverMutex_);
    if (readAccess_ != settings.readAccess) current_ = nullptr;
    readAccess_ = settings.readAccess;
    if (writeAccess_ != settings.writeAccess) current_ = nullptr;
    writeAccess_ = settings.writeAccess;
  }
  SetSendModes(settings.sendModes);
  SetWriteAccessMode(settings.writeAccess);
  return true;
}

int32_t CRawServer::ClientKeepLimit() const {
  return listener_->Limit();
}

void CRawServer::ApplyToClient(CUSocketProtocol& client) {
  SetNoDelay(client, noDelay_.load());
  client.SetLimit(ClientKeepLimit());
  client.SetKeepAliveTimes(listener_->KeepAliveTime(), listener_->KeepAliveInterval());
  client.SetInactivityTimeout(inactivityMs_.load());
  if (client.IsOpen()) client.SetKeepAlive(keepAlive_.load());
}

bool CRawServer::ApplyNetworkSettings(const CConnectionSettings& settings) {
  keepAlive_.store(settings.keepAlive);
  noDelay_.store(settings.nagleDisabled);
  port_.store(settings.localPort);
  listener_->SetKeepAliveTimes(static_cast<uint32_t>(std::max(settings.keepAliveTime, 0)),
                               static_cast<uint32_t>(std::max(settings.keepAliveInterval, 0)));
  // The listener's own inactivity timer stays off: the time-out is given to each client.
  inactivityMs_.store(settings.inactivityBreak
                          ? static_cast<uint32_t>(std::max(settings.inactivityTimeout, 0))
                          : 0);
  listener_->SetLimit(settings.portBuffer ? settings.portBufferMax : 0);
  for (const Client& client : Clients()) ApplyToClient(*client.socket);
  maxConnections_.store(settings.maxConnections);
  CloseNewestBeyond(static_cast<size_t>(std::max(settings.maxConnections, 0)));
  return true;
}

void CRawServer::CloseNewestBeyond(size_t keep) {
  for (;;) {
    SocketPtr victim;
    {
      std::lock_guard<std::recursive_mutex> lock(serverMutex_);
      if (clients_.size() <= keep) return;
      victim = clients_.back().socket;
    }
    victim->CloseSockets(true);  // reports, and takes it off the list
    std::lock_guard<std::recursive_mutex> lock(serverMutex_);
    if (!clients_.empty() && clients_.back().socket == victim) clients_.pop_back();
  }
}

bool CRawServer::IsConnected() const {
  std::lock_guard<std::recursive_mutex> lock(serverMutex_);
  return !clients_.empty();
}

int CRawServer::GetClientCount() const {
  std::lock_guard<std::recursive_mutex> lock(serverMutex_);
  return static_cast<int>(clients_.size());
}

bool CRawServer::Listen() {
  const int port = port_.load();
  if (listener_->Listen(CUSocket::Kind::Tcp, static_cast<uint16_t>(port))) {
    Report(FormatText(Texts::kListeningStarted, port));
    return true;
  }
  const int error = listener_->LastError();
  Report(FormatText(Texts::kCannotListen, error));
  SetLastErrorText(std::string(kListenFailedText) + GetSystemErrorText(error));
  return false;
}

bool CRawServer::StartNetwork() {
  {
    std::lock_guard<std::mutex> lock(handshakeMutex_);
    stopping_ = false;
  }
  return Listen();
}

size_t CRawServer::Handshaking() const {
  std::lock_guard<std::mutex> lock(handshakeMutex_);
  return handshaking_.size();
}

bool CRawServer::Stop() {
  relisten_.store(false);
  listener_->CloseSockets(true);
  refusals_.End();  // the accept thread has ended: no refusal comes after this count
  {
    // Clients still in their handshake: cut their exchange short and let their threads end.
    std::unique_lock<std::mutex> lock(handshakeMutex_);
    stopping_ = true;
    for (const Platform::SocketPtr& socket : handshaking_) socket->Shutdown();
    handshakeDone_.wait(lock, [&] { return handshaking_.empty(); });
  }
  for (;;) {
    SocketPtr oldest;
    {
      std::lock_guard<std::recursive_mutex> lock(serverMutex_);
      if (clients_.empty()) break;
      oldest = clients_.front().socket;
    }
    oldest->CloseSockets(true);
    std::lock_guard<std::recursive_mutex> lock(serverMutex_);
    if (!clients_.empty() && clients_.front().socket == oldest) clients_.pop_front();
  }
  relisten_.store(true);
  return true;
}

std::vector<CBaseProtocol::SKeptForPeer> CRawServer::TakeKeptForPeers() {
  // What the port had read and not handed on when the connection stopped is kept as well, behind
  // what the listening socket kept, as for the port-open condition's close.
  if (const Common::Ptr<CComPortReal> port = GetComPort()) PassOnLeftByClose(*port);
  std::vector<SKeptForPeer> kept;
  if (std::vector<uint8_t> bytes = listener_->Take(); !bytes.empty()) {
    kept.push_back(SKeptForPeer{std::string(), std::move(bytes)});
  }
  return kept;
}

void CRawServer::KeepForPeers(std::vector<SKeptForPeer> kept) {
  for (const SKeptForPeer& entry : kept) {
    if (!entry.peer.empty()) continue;
    // Older than anything the listening socket holds now.
    const std::vector<uint8_t> newer = listener_->Take();
    listener_->Add(entry.bytes);
    listener_->Add(newer);
  }
}

void CRawServer::StopTaking() {
  // Marked first: a client being listed now is refused (OnSocketConnected, under serverMutex_),
  // one listed before is among the clients the base stops reading.
  CBaseProtocol::StopTaking();
  relisten_.store(false);
  listener_->CloseSockets(true);
  refusals_.End();
}

bool CRawServer::VirtualPortWaiting() const {
  const Common::Ptr<CComPortReal> port = GetComPort();
  return port && port->IsVirtual() && portOpenCondition_.load() && !port->IsOpenedByApplication();
}

void CRawServer::WriteStatistics(GUIConnections::SStatusReport& report) const {
  const std::list<Client> clients = Clients();
  for (const Client& client : clients) {
    GUIConnections::SRemoteHostReport host;
    host.host = client.socket->RemoteHost();
    host.sent = static_cast<int64_t>(client.socket->BytesSent());
    host.recv = static_cast<int64_t>(client.socket->BytesReceived());
    host.time = client.connectedAt;
    report.hosts.push_back(std::move(host));
  }
  report.activeConnections = static_cast<int32_t>(clients.size());
  if (VirtualPortWaiting()) {
    report.serverState = ServerState::kWaitingForApplication;
  } else if (!listener_->IsOpen()) {
    report.serverState = ServerState::kNotListening;
  } else if (static_cast<int32_t>(clients.size()) < maxConnections_.load()) {
    report.serverState = ServerState::kListening;
  } else {
    report.serverState = ServerState::kFull;
  }
}

void CRawServer::OnPortOpened(CComPort& port, bool opened) {
  CBaseProtocol::OnPortOpened(port, opened);
  if (!portOpenCondition_.load() || !port.IsVirtual()) return;
  if (opened) {
    if (!listener_->IsOpen() && !Draining()) Listen();
    return;
  }
  listener_->CloseSockets(true);
  for (const Client& client : Clients()) client.socket->CloseSockets(true);
}

void CRawServer::OnRefusedFull() {
  if (refusals_.Count()) Report(kMaximumReached);
}

bool CRawServer::RoomForClient(bool grace) {
  const auto maximum = static_cast<size_t>(std::max(maxConnections_.load(), 0));
  const std::list<Client> clients = Clients();
  const size_t handshaking = Handshaking();
  const size_t taken = clients.size() + handshaking;
  // The peer's close has come, but the client's reader may not have seen it yet: its OnClose
  // takes it off the list only after the bytes before the close have gone to the port.
  const auto closed = [](const Client& c) {
    const Platform::SocketPtr main = c.socket->MainSocket();
    return !main || Platform::PeerClosed(*main);
  };
  // Every listed client is leaving: the last of them hands the port's bytes it did not take on to
  // the next client only when none is listed after it, so the new one comes after them. (The look
  // ends at the first client still connected: one question to the system in the common case.)
  const bool follows = !clients.empty() && std::all_of(clients.begin(), clients.end(), closed);
  if (taken < maximum && !follows) return true;
  const size_t leaving =
      follows ? clients.size() : static_cast<size_t>(std::count_if(clients.begin(), clients.end(), closed));
  if (taken - leaving >= maximum) {
    if (!grace) return false;
    OnFullAtAccept();
    std::unique_lock<std::recursive_mutex> lock(serverMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (turnedAway_ && now - *turnedAway_ < Timers::SBurstTimes().quiet) {
      turnedAway_ = now;  // one of a burst: turned away at once
      return false;
    }
    // The first of a burst: a listed peer's close may come after this connection.
    left_.wait_for(lock, kLeaveWait, [&] {
      return clients_.size() + handshaking < maximum ||
             std::any_of(clients_.begin(), clients_.end(), closed);
    });
    lock.unlock();
    if (RoomForClient(false)) return true;
    lock.lock();
    turnedAway_ = std::chrono::steady_clock::now();
    return false;
  }
  std::unique_lock<std::recursive_mutex> lock(serverMutex_);
  left_.wait_for(lock, kLeaveWait, [&] {
    return clients_.size() + handshaking < maximum &&
           (!follows || std::none_of(clients_.begin(), clients_.end(), closed));
  });
  return true;
}

bool CRawServer::OnAccept(CUSocketProtocol& listener, Platform::SocketPtr socket,
                          const Platform::SocketAddress& address) {
  if (!RoomForClient()) {
    OnRefusedFull();
    return false;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(serverMutex_);
    turnedAway_.reset();  // a burst of refusals ends with a client taken
  }
  refusals_.End();  // the refusals so far are told before the client that ends them
  const SocketPtr client = MakeClientSocket(inactivity_);
  client->SetRemote(address.HostText(), address.Port());
  client->SetKeepAliveTimes(listener.KeepAliveTime(), listener.KeepAliveInterval());
  client->SetLimit(ClientKeepLimit());
  if (!SecurityWanted()) return AcceptClient(client, std::move(socket));
  Platform::Result loaded;
  std::unique_ptr<CSecurityHooks> security = MakeSecurity(loaded);
  if (!security) {
    Report("Error: " + std::string(kSecurityLoadFailed) + loaded.message());
    Report(std::string(Texts::kSecurityNotApplied));
    return false;
  }
  client->SetSecurity(std::move(security));
  return StartHandshake(client, std::move(socket));
}

bool CRawServer::StartHandshake(const SocketPtr& client, Platform::SocketPtr socket) {
  {
    std::lock_guard<std::mutex> lock(handshakeMutex_);
    if (stopping_) return false;
    handshaking_.push_back(socket);
  }
  const Common::Ptr<CRawServer> self(this);
  auto finish = [self, socket] {
    std::lock_guard<std::mutex> lock(self->handshakeMutex_);
    self->handshaking_.erase(
        std::find(self->handshaking_.begin(), self->handshaking_.end(), socket));
    self->handshakeDone_.notify_all();
  };
  try {
    Platform::StartThread("handshake", [self, held = SocketPtr(client), socket, finish]() mutable {
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(self->handshakeMutex_);
        stopping = self->stopping_;
      }
      // Refused: the socket is this thread's to end (the accept thread has let go of it).
      if (stopping || !self->AcceptClient(held, socket)) socket->Shutdown();
      socket.reset();
      held.reset();
      finish();
    }).detach();
  } catch (const std::system_error&) {
    finish();
    Report(kCannotAttach);
    return false;
  }
  return true;
}

bool CRawServer::AcceptClient(const SocketPtr& client, Platform::SocketPtr socket) {
  const bool secured = client->Security() != nullptr;
  if (!client->Attach(std::move(socket), CUSocket::Kind::Tcp)) {
    // A failed handshake has reported its own reason.
    if (!secured) Report(kCannotAttach);
    return false;
  }
  if (!OnSocketConnected(*client)) {
    client->DetachOwner();
    client->CloseSockets(false);
    return false;
  }
  client->SetInactivityTimeout(inactivityMs_.load());
  if (GetClientCount() == 1) SetLinesForClients(true);
  return true;
}

void CRawServer::SetLinesForClients(bool connected) {
  SetControlLines(connected);
  if (const bool now = IsConnected(); now != connected) SetControlLines(now);
}

std::unique_lock<std::mutex> CRawServer::LockPortUse(const Common::Ptr<CComPortReal>& port) {
  if (portOpenCondition_.load() && port && !port->IsVirtual()) {
    return std::unique_lock<std::mutex>(portUseMutex_);
  }
  return std::unique_lock<std::mutex>(portUseMutex_, std::defer_lock);
}

bool CRawServer::OpenPortForClient(CComPortReal& port) {
  if (!port.IsOpen()) StartPortOpen(port);  // the client's bytes wait for the open
  return true;
}

bool CRawServer::OnSocketConnected(CUSocketProtocol& socket) {
  if (Draining()) return false;  // the service stops: no new client (checked again below)
  const Common::Ptr<CComPortReal> port = GetComPort();
  // The port's open and the listing are one step for a leaving client, whose unlisting and the
  // port's close are another: a client is listed only with the port open (or opening) for it.
  std::unique_lock<std::mutex> use = LockPortUse(port);
  if (use.owns_lock() && !OpenPortForClient(*port)) return false;
  SetNoDelay(socket, noDelay_.load());
  bool listed = false;
  bool reading = false;
  {
    // Listed and given what came from the port while nobody was connected in one step for the
    // port's data, which is sent under the same lock: every later block goes behind those bytes
    // (a block sent before the listing went into them), none of them ahead.
    CCSLock::Guard transfer(*TransferLock());
    {
      std::lock_guard<std::recursive_mutex> lock(serverMutex_);
      // StopTaking marks the protocol before it takes the list: a client listed after that would
      // be read.
      if (!Draining()) {
        clients_.push_back(Client{SocketPtr(&socket), std::chrono::system_clock::now()});
        listed = true;
      }
    }
    if (listed) {
      OnClientReady(socket);  // before the reader: nothing the client sent is read ahead of it
      // The kept bytes are taken only once the client is read: a client turned away leaves them
      // for the next one.
      reading = socket.StartReader(true);
      if (reading) {
        const std::vector<uint8_t> cached = listener_->Take();
        if (!cached.empty()) SendCached(socket, cached);
      }
    }
  }
  if (!reading) {
    // A client that nothing reads would never leave: it is turned away (the caller closes it).
    if (listed) Report(std::string(Texts::kErrorOnRecv));
    ForgetClient(socket, port, use.owns_lock());
    return false;
  }
  if (use.owns_lock()) use.unlock();
  socket.SetKeepAlive(keepAlive_.load());
  Report(FormatText(Texts::kEstablishedWith, std::string_view(LogHost(socket.RemoteHost())),
                    static_cast<int32_t>(port_.load())));
  OfferPortData();  // the port may have waited for clients that have no room
  return true;
}

void CRawServer::ForgetClient(CUSocketProtocol& socket, const Common::Ptr<CComPortReal>& port,
                              bool portUse) {
  size_t remaining = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(serverMutex_);
    std::erase_if(clients_, [&](const Client& c) { return c.socket.get() == &socket; });
    if (current_ == &socket) current_ = nullptr;
    remaining = clients_.size();
    left_.notify_all();
  }
  if (portUse && remaining == 0) CloseAfterLastPeer(*port);  // opened for this client alone
}

CRawServer::SocketPtr CRawServer::MakeClientSocket(CInactivityQueue* inactivity) {
  return SocketPtr(new CServerClientSocket(this, inactivity));
}

void CRawServer::SendCached(CUSocketProtocol& client, const std::vector<uint8_t>& bytes) {
  client.Send(bytes.data(), static_cast<int>(bytes.size()));
}

CRawServer::SocketPtr CRawServer::NewestClient() const {
  std::lock_guard<std::recursive_mutex> lock(serverMutex_);
  return clients_.empty() ? nullptr : clients_.back().socket;
}

void CRawServer::OnSocketDisconnected(CUSocketProtocol& socket) {
  if (&socket == listener_.get()) {
    Report(FormatText(Texts::kListeningStopped, static_cast<int32_t>(port_.load())));
    return;
  }
  SocketPtr leaving;  // released after the locks
  const Common::Ptr<CComPortReal> port = GetComPort();
  // Unlisted and, when it was the last, the port closed in one step for a joining client, which
  // waits for it and then opens the port again.
  std::unique_lock<std::mutex> use = LockPortUse(port);
  size_t remaining = 0;
  {
    // Unlisted under the transfer lock, which every send of port data holds: a block sent before
    // this went to the client's socket (which keeps what it could not send once it was closing),
    // a block after it goes to the next client or, when none is left, to the listening socket.
    CCSLock::Guard transfer(*TransferLock());
    std::lock_guard<std::recursive_mutex> lock(serverMutex_);
    const auto place = std::find_if(clients_.begin(), clients_.end(),
                                    [&](const Client& c) { return c.socket.get() == &socket; });
    if (place == clients_.end()) return;
    if (current_ == &socket) current_ = nullptr;
    Report(FormatText(Texts::kConnectionLostHostPort,
                      std::string_view(LogHost(socket.RemoteHost())),
                      static_cast<int32_t>(socket.RemotePort())));
    leaving = place->socket;
    clients_.erase(place);
    remaining = clients_.size();
    left_.notify_all();
    if (remaining == 0) {
      // What the last client did not take waits for the next one, ahead of every newer block.
      if (const std::vector<uint8_t> leftovers = socket.Take(); !leftovers.empty()) {
        listener_->Add(leftovers);
      }
    }
  }
  OfferPortData();  // the port may have waited for this client's room
  if (use.owns_lock() && remaining == 0) {
    CloseAfterLastPeer(*port);  // the last client closes it
  } else if (remaining == 0 && port) {
    // The session's bytes drain, and never reach the device in a later session.
    port->EndSession();
  }
  if (use.owns_lock()) use.unlock();
  if (relisten_.load() && !listener_->IsOpen()) {
    const bool isVirtual = port && port->IsVirtual();
    const bool relisten =
        !isVirtual || (static_cast<int32_t>(remaining) < maxConnections_.load() &&
                       (!portOpenCondition_.load() || port->IsOpenedByApplication()));
    if (relisten && !listener_->Listen(CUSocket::Kind::Tcp, port_.load())) {
      Report(FormatText(Texts::kCannotListen, listener_->LastError()));
      return;
    }
  }
  if (remaining == 0) {
    OnClientsLeft();
    SetLinesForClients(false);
  }
}

bool CRawServer::PassesReadFilter(CUSocketProtocol* socket) {
  std::lock_guard<std::recursive_mutex> lock(serverMutex_);
  CUSocketProtocol* first = clients_.empty() ? nullptr : clients_.front().socket.get();
  CUSocketProtocol* last = clients_.empty() ? nullptr : clients_.back().socket.get();
  return PassesReadAccess(readAccess_, socket, first, last, current_);
}

void CRawServer::OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) {
  const std::vector<uint8_t> bytes = ReadStream(*socket, count);
  if (!bytes.empty() && PassesReadFilter(socket.get())) WriteToPort(bytes.data(), bytes.size());
  PauseIfPortFull(*socket);
}

std::vector<CRawServer::SocketPtr> CRawServer::ReadingSockets() const {
  std::vector<SocketPtr> sockets;
  for (const Client& client : Clients()) sockets.push_back(client.socket);
  return sockets;
}

void CRawServer::OnSocketClosed(CUSocketProtocol& socket) { socket.CloseSockets(true); }

bool CRawServer::CanSendMore() const {
  const int32_t mode = WriteAccessMode();
  std::lock_guard<std::recursive_mutex> lock(serverMutex_);
  if (clients_.empty()) return true;
  switch (mode) {
    case 1:
      return clients_.front().socket->HasRoom();
    case 2:
      return clients_.back().socket->HasRoom();
    case 3:
      return current_ == nullptr || current_->HasRoom();
    case 4:
      return std::any_of(clients_.begin(), clients_.end(),
                         [](const Client& c) { return c.socket->HasRoom(); });
    default:
      return true;
  }
}

int CRawServer::SendToNetwork(const uint8_t* data, size_t length, int32_t writeAccessMode) {
  if (length == 0) return 0;
  const int size = static_cast<int>(std::min<size_t>(length, INT32_MAX));
  if (writeAccessMode >= 1 && writeAccessMode <= 3) {
    SocketPtr target;
    {
      std::lock_guard<std::recursive_mutex> lock(serverMutex_);
      if (!clients_.empty()) {
        if (writeAccessMode == 1) target = clients_.front().socket;
        if (writeAccessMode == 2) target = clients_.back().socket;
        if (writeAccessMode == 3) target = SocketPtr(current_);
      }
      if (!target) {
        listener_->Add(data, length);
        return 0;
      }
    }
    return target->Send(data, size);
  }
  if (writeAccessMode != 4) return 0;
  std::list<Client> clients;
  {
    std::lock_guard<std::recursive_mutex> lock(serverMutex_);
    clients = clients_;
    if (clients.empty()) {
      listener_->Add(data, length);
      return 0;
    }
  }
  int result = 0;
  for (const Client& client : clients) result = client.socket->Send(data, size);
  return result;
}
