// CBaseProtocol: what every protocol does with its port: counters, control lines, start order,
// port events and the path of the bytes between port and network.
#include "engine/protocol/BaseProtocol.h"

#include <algorithm>

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Common/Texts.h"
#include "engine/protocol/LogText.h"
#include "engine/security/SecurityPlugin.h"
#include "engine/security/SecurityText.h"
#include "engine/net/USocketProtocol.h"

namespace {

// Counts one up as a block leaves the port and one more as it has been handed on.
class Passage {
 public:
  explicit Passage(std::atomic<uint64_t>& count) : count_(count) { ++count_; }
  ~Passage() { ++count_; }
  Passage(const Passage&) = delete;
  Passage& operator=(const Passage&) = delete;

 private:
  std::atomic<uint64_t>& count_;
};

}  // namespace

CBaseProtocol::CBaseProtocol(CProtocolOwner* connection, CPacketScheduler::Queues queues)
    : CPackageTransfer(queues),
      connection_(connection),
      controlLines_(new CCSLock),
      handshakeMs_(CSecurityPlugin::kDefaultHandshakeTimeoutMs) {}

CBaseProtocol::~CBaseProtocol() { StopTransfer(); }

bool CBaseProtocol::ApplyPortSettings(const CConnectionSettings& settings) {
  // Checked before anything is stored: refused settings leave the port and the plug-ins as they were.
  SecurityTextResult security = MakeSecurityText(settings);
  if (!security.result) {
    throw CRunTimeException(RunTimeCode::kConnectionSetup, 0,
                            RunTimeMessage(ThrowSite::kBaseConnection, kIncorrectSecurity, 0),
                            kIncorrectSecurity);
  }
  const bool wanted = security.text != ":";
  if (wanted && UsesSecurityPlugins()) {
    // Loaded once here so that a plug-in that cannot be used refuses the settings, not each peer.
    CSecurityPlugin probe;
    if (const Platform::Result loaded = probe.Load(security.text); !loaded) {
      const std::string why = kSecurityLoadFailed + loaded.message();
      Report("Error: " + why);  // as every failed load is, here and for each peer
      throw CRunTimeException(RunTimeCode::kConnectionSetup, 0,
                              RunTimeMessage(ThrowSite::kBaseConnection, {}, 0), why);
    }
  }
  if (const Common::Ptr<CComPortReal> port = GetComPort()) {
    if (settings.isVirtual) {
      port->SetStrictMode(settings.strictBaudrate);
    } else {
      port->SetComSettingsText(settings.FormatComSettings());
      port->SetDynamic(settings.telnetDynamic);
    }
  }
  std::lock_guard<std::mutex> guard(securityMutex_);
  securityText_ = std::move(security.text);
  securityWanted_ = wanted;
  return true;
}

std::unique_ptr<CSecurityHooks> CBaseProtocol::MakeSecurity(Platform::Result& failure) const {
  failure = Platform::Result::Ok();
  const std::string text = SecurityText();
  if (!SecurityWanted()) return nullptr;
  auto security = std::make_unique<CSecurityPlugin>();
  security->SetHandshakeTimeout(handshakeMs_.load());
  failure = security->Load(text);
  if (!failure) return nullptr;
  return security;
}

bool CBaseProtocol::ApplyControlLines(const CConnectionSettings& settings) {
  {
    CCSLock::Guard guard(*controlLines_);
    linesDisconnected_ = settings.linesDisconnected;
    linesConnected_ = settings.linesConnected;
  }
  SetControlLines(IsConnected());
  return true;
}

void CBaseProtocol::ApplySettings(const CConnectionSettings& settings) {
  const bool applied = ApplyPortSettings(settings) && ApplyNetworkSettings(settings);
  OfferPortData();  // the port may have waited for peers the write access mode no longer names
  if (!applied || !ApplyControlLines(settings)) {
    // The protocols throw their refusals with their reasons; this is what is left without one.
    ThrowRefusal(RunTimeCode::kConnectionSetup, ThrowSite::kBaseConnection,
                 FormatText("%s: the protocol did not take them", Texts::kBadProtocolSettings));
  }
}

bool CBaseProtocol::Start() {
  const Common::Ptr<CComPortReal> port = GetComPort();
  if (!portOpenCondition_.load()) {
    if (!StartNetwork()) return false;
    if (port) StartPortOpen(*port);
    return true;
  }
  if (port && port->IsVirtual()) {
    // The network starts when an application opens the virtual port.
    return StartPortOpen(*port);
  }
  // A real port opens when the first peer connects and closes when the last one leaves.
  return StartNetwork();
}

void CBaseProtocol::WriteStatistics(GUIConnections::SStatusReport&) const {}

void CBaseProtocol::SetControlLines(bool connected) {
  CCSLock::Guard guard(*controlLines_);
  const Common::Ptr<CComPortReal> port = GetComPort();
  if (!port) return;
  if (port->IsVirtual() && !port->IsOpenedByApplication()) return;
  const CControlLines lines = connected ? linesConnected_ : linesDisconnected_;
  // After the line changes a Telnet peer asked for that still wait for their bytes, not before.
  port->AfterRequests([lines](CComPortReal& p) {
    if (p.IsOpen()) {
      p.SetDtr(lines.dtr);
      p.SetRts(lines.rts);
    }
    p.SetDcd(lines.dcd);
  });
}

void CBaseProtocol::OnPortOpened(CComPort& port, bool opened) {
  auto& real = static_cast<CComPortReal&>(port);
  if (!opened) {
    Report(FormatText(Texts::kPortClosedByApplication, std::string_view(port.Name())));
    ResumeReading();  // the closed port keeps what comes in its cache
    return;
  }
  // A failed look-up goes on without a name.
  const std::string application = StripControlCharacters(real.GetApplicationName().value_or(""));
  if (!application.empty()) {
    Report(FormatText(Texts::kPortOpenedBy, std::string_view(port.Name()),
                      std::string_view(application), std::string_view(real.GetSettingsText())));
  } else if (!port.IsVirtual()) {
    std::string text = FormatText(Texts::kPortOpened, std::string_view(port.Name()));
    if (const std::string settings = real.GetSettingsText(); !settings.empty()) {
      text += " with settings " + settings;
    }
    Report(text);
  }
  SetControlLines(IsConnected());
}

void CBaseProtocol::OnPortLost(CComPort& port) {
  Report(FormatText(Texts::kPortUnplugged, std::string_view(port.Name())));
  ResumeReading();
  // Real and virtual ports alike: the open-and-retry thread takes over, so the connection never
  // runs on without its port.
  StartPortOpen(static_cast<CComPortReal&>(port));
}

bool CBaseProtocol::StartPortOpen(CComPortReal& port) {
  if (port.StartOpenThread()) return true;
  Report(FormatText(Texts::kCannotOpenPort, std::string_view(port.Name())));
  return false;
}

void CBaseProtocol::OnVirtualPortCreated(CComPort& port) {
  SetControlLines(IsConnected());
  Report(FormatText(Texts::kVirtualPortCreated, std::string_view(port.Name())));
}

void CBaseProtocol::OnPortData(CComPort& port, size_t count) {
  if (count == 0 || !CanSendMore()) return;
  // Held only for this call: a connection whose peers are slow keeps no block of its own.
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[count]);
  const Passage passage(passages_);
  const size_t read = port.Read(buffer.get(), count);
  if (read == 0) return;
  sent_.fetch_add(static_cast<int64_t>(read));
  Push(buffer.get(), read);
  if (draining_.load()) Flush();  // a stop: nothing is held back for packets
}

void CBaseProtocol::StopTaking() {
  draining_.store(true);
  for (const boost::intrusive_ptr<CUSocketProtocol>& socket : ReadingSockets()) {
    socket->StopReading();
  }
  Flush();  // what packet forming held goes now; OnPortData sends the rest at once
}

SUndelivered CBaseProtocol::Undelivered() const {
  SUndelivered left;
  const uint64_t passages = passages_.load();
  // Each place before the one its bytes move on to: a byte that moves meanwhile is counted twice,
  // never missed; a block between the port and packet forming is seen by `passages`.
  if (const Common::Ptr<CComPortReal> port = GetComPort()) {
    left.toPort = port->UnsentWrites();
    left.toNetwork = port->GetInQueue();
  }
  left.toNetwork += Buffered();
  for (const boost::intrusive_ptr<CUSocketProtocol>& socket : ReadingSockets()) {
    left.toNetwork += socket->QueuedBytes();
    left.unacknowledged += socket->Unacknowledged();
  }
  left.moving = passages % 2 != 0 || passages_.load() != passages;
  return left;
}

void CBaseProtocol::WriteToPort(const uint8_t* data, size_t length) {
  if (const Common::Ptr<CComPortReal> port = GetComPort()) port->Write(data, length);
}

void CBaseProtocol::PauseIfPortFull(CUSocketProtocol& socket) {
  const Common::Ptr<CComPortReal> port = GetComPort();
  if (!port || !port->WriteBlocked()) return;
  const size_t readAhead = ReadAhead();
  if (readAhead == 0 || port->QueuedWrites() >= port->WriteQueueLimit() + readAhead) {
    socket.PauseReading();
  }
  OnPortFull();
  // The room may have come before this, and then nobody would resume the socket or the peer.
  if (!port->WriteBlocked()) ResumeReading();
}

void CBaseProtocol::OnPortWriteRoom(CComPort& port) {
  // Without a read-ahead, the sockets paused while the port was full; the bytes their peers sent
  // meanwhile are taken here, on the port's thread, until the port is full again, so that a fast
  // stream does not wake each socket's reader to hand them over. A turn of every socket at a time,
  // and each room goes on where the last one stopped, so none is served before the others however
  // few turns a room has. What is not there yet, and a peer that ended, are left to the readers,
  // resumed once the port has room to spare. A closed port (whose open did not come for the bytes
  // that waited for it: they are in its cache now) has the readers resumed alone.
  if (ReadAhead() == 0 && port.IsOpen()) {
    // Bytes a protocol drops (a client not allowed to write) never fill the port: a bounded number
    // of hand-overs per room keeps such a peer from holding the port's thread.
    constexpr size_t kMostPulls = 16;
    const std::vector<boost::intrusive_ptr<CUSocketProtocol>> sockets = ReadingSockets();
    if (!sockets.empty()) {
      // Round the sockets until a whole round gave nothing (`idle` of them in a row).
      size_t idle = 0;
      size_t pulls = 0;
      size_t i = nextPull_ % sockets.size();
      for (; pulls < kMostPulls && idle < sockets.size() && !port.WriteBlocked();
           i = (i + 1) % sockets.size()) {
        if (sockets[i]->ReadingPaused() && sockets[i]->PullNow()) {
          ++pulls;
          idle = 0;
        } else {
          ++idle;
        }
      }
      nextPull_ = i;
    }
    if (port.WriteBlocked()) return;  // full again: its next room pulls again
  }
  ResumeReading();
}

std::vector<boost::intrusive_ptr<CUSocketProtocol>> CBaseProtocol::ReadingSockets() const {
  return {};
}

void CBaseProtocol::ResumeReading() {
  for (const boost::intrusive_ptr<CUSocketProtocol>& socket : ReadingSockets()) {
    socket->ResumeReading();
  }
  OnPortRoom();
}

int64_t CBaseProtocol::BytesToPort() const {
  const Common::Ptr<CComPortReal> port = GetComPort();
  return port ? static_cast<int64_t>(port->BytesWritten()) : 0;
}

std::optional<std::vector<uint8_t>> CBaseProtocol::ReadSocket(CUSocketProtocol& socket, int count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp(count, 1, kReadChunk)));
  const int read = socket.Recv(bytes.data(), static_cast<int>(bytes.size()));
  if (read < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(read));
  return bytes;
}

std::vector<uint8_t> CBaseProtocol::ReadStream(CUSocketProtocol& socket, int count) {
  std::optional<std::vector<uint8_t>> bytes = ReadSocket(socket, count);
  if (!bytes) {
    OnSocketClosed(socket);
    return {};
  }
  return std::move(*bytes);
}

bool CBaseProtocol::OnAccept(CUSocketProtocol&, Platform::SocketPtr, const Platform::SocketAddress&) {
  return false;
}

void CBaseProtocol::OnSocketRoom(CUSocketProtocol&) { OfferPortData(); }

void CBaseProtocol::CloseAfterLastPeer(CComPortReal& port) {
  // Every byte the peers sent goes to the device before the close, while it moves on; the tty's
  // own close then sends what the device holds.
  port.DrainWrites();
  port.StopOpenThread();
  // Read from the device before the close and not handed on: kept as any byte is that comes
  // while no peer is connected.
  PassOnLeftByClose(port);
}

void CBaseProtocol::OfferPortData() {
  if (const Common::Ptr<CComPortReal> port = GetComPort()) port->OfferReceived();
}

void CBaseProtocol::Report(const std::string& text) {
  std::lock_guard<std::mutex> guard(connectionMutex_);
  if (connection_ != nullptr) connection_->Report(text);
}

std::string CBaseProtocol::ConnectionName() const {
  std::lock_guard<std::mutex> guard(connectionMutex_);
  return connection_ != nullptr ? StripControlCharacters(connection_->GetName()) : std::string();
}

void CBaseProtocol::DetachConnection() {
  std::lock_guard<std::mutex> guard(connectionMutex_);
  connection_ = nullptr;
}

Common::Ptr<CComPortReal> CBaseProtocol::GetComPort() const {
  std::lock_guard<std::mutex> guard(connectionMutex_);
  return connection_ != nullptr ? connection_->GetComPort() : nullptr;
}

void CBaseProtocol::SetLastErrorText(const std::string& text) {
  std::lock_guard<std::mutex> guard(connectionMutex_);
  if (connection_ != nullptr) connection_->SetLastErrorText(text);
}

std::string CBaseProtocol::SecurityText() const {
  std::lock_guard<std::mutex> guard(securityMutex_);
  return securityText_;
}

bool CBaseProtocol::SecurityWanted() const {
  std::lock_guard<std::mutex> guard(securityMutex_);
  return securityWanted_;
}
