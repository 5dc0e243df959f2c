// CBaseConnection: what the three kinds of running connection share: port, settings, reports,
// stop, comparison of settings and the status element.
#include "engine/connection/BaseConnection.h"

#include <algorithm>
#include <string>

#include "Common/FormatText.h"
#include "Common/Log.h"
#include "Common/RunTimeException.h"
#include "Common/Texts.h"
#include "connections/StatusElement.h"
#include "engine/protocol/BaseProtocol.h"
#include "engine/port/ComPortReal.h"
#include "engine/port/ComPortVirtual.h"
#include "engine/protocol/LogText.h"

namespace {

constexpr std::string_view kStopGaveUp =
    "The stop gave up after %d ms: %s bytes for port %s and %s bytes for the network were dropped; "
    "%s bytes sent were not acknowledged";

}  // namespace

CBaseConnection::CBaseConnection() = default;

CBaseConnection::CBaseConnection(const CConnectionSettings& settings)
    : name_(settings.name), settings_(settings) {
  if (settings.isVirtual) {
    // The port is made for local applications when the open thread first runs.
    port_ = new CComPortVirtual;
    port_->SetStrictMode(settings.strictBaudrate);
  } else {
    port_ = new CComPortReal;
    port_->SetComSettingsText(settings.FormatComSettings());
    port_->SetDynamic(settings.telnetDynamic);
  }
  if (!port_->IsOpen()) port_->SetName(settings.comPort);  // the port keeps at most 100 characters
  port_->SetLimit(settings.portBuffer ? settings.portBufferMax : 0);
}

CBaseConnection::~CBaseConnection() { Release(); }

void CBaseConnection::Release() {
  if (protocol_ && !released_) {
    released_ = true;
    Stop(false);
    protocol_->DetachConnection();
  }
}

void CBaseConnection::Initialize(Common::Ptr<CBaseProtocol> protocol) {
  protocol_ = std::move(protocol);
  protocol_->ApplySettings(GetSettings());  // a refusal leaves the constructor as it is thrown
  port_->SetOwner(protocol_.get());
}

bool CBaseConnection::Stop(bool report) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) return true;
    stopped_ = true;
  }
  if (port_) {
    port_->SetOwner(nullptr);  // no further port events reach the protocol
    port_->StopOpenThread();
  }
  if (protocol_) protocol_->Stop();
  if (report) Report(FormatText(Texts::kConnectionDeleted, std::string_view(GetName())));
  return true;
}

void CBaseConnection::RemoveLeftPort() {
  if (port_ && port_->IsVirtual()) CComPortVirtual::RemoveLeft(port_->Name());
}

void CBaseConnection::StopTaking() {
  if (protocol_) protocol_->StopTaking();
  if (port_) port_->StopReading();
}

SUndelivered CBaseConnection::Undelivered() const {
  return protocol_ ? protocol_->Undelivered() : SUndelivered{};
}

void CBaseConnection::DropUndelivered(std::chrono::milliseconds waited) {
  const SUndelivered left = Undelivered();
  if (left.toPort != 0 || left.toNetwork != 0 || left.unacknowledged != 0) {
    const std::string portName = port_ ? port_->Name() : std::string();
    Report(FormatText(kStopGaveUp, static_cast<int32_t>(std::min<int64_t>(waited.count(), INT32_MAX)),
                      std::string_view(std::to_string(left.toPort)), std::string_view(portName),
                      std::string_view(std::to_string(left.toNetwork)),
                      std::string_view(std::to_string(left.unacknowledged))));
  }
  if (port_) port_->GiveUpWrites();
}

void CBaseConnection::WriteStatus(pugi::xml_node connection) const {
  if (!port_ || !protocol_) return;
  GUIConnections::SStatusReport report;
  if (port_->IsVirtual()) {
    report.portState = !port_->IsOpen()                  ? PortState::kNoVirtualPort
                       : port_->IsOpenedByApplication() ? PortState::kOpen
                                                         : PortState::kVirtualPortIdle;
  } else {
    report.portState = port_->IsOpen() ? PortState::kOpen : PortState::kRealPortClosed;
  }
  report.portSettings = port_->GetCurrentSettingsText();
  report.app = StripControlCharacters(port_->GetApplicationName().value_or(""));
  report.portName = port_->Name();
  report.sent = protocol_->BytesFromPort();
  report.recv = protocol_->BytesToPort();
  protocol_->WriteStatistics(report);
  GUIConnections::WriteStatus(connection, GetType(), report);
}

CConnectionSettings CBaseConnection::GetSettings() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return settings_;
}

bool CBaseConnection::IsSettingsChanged(const CConnectionSettings& s) const {
  const CConnectionSettings old = GetSettings();
  return old.comPort != s.comPort || old.portOpenCondition != s.portOpenCondition ||
         old.isVirtual != s.isVirtual || old.hasLocalPort != s.hasLocalPort ||
         old.localPort != s.localPort || old.isRaw != s.isRaw || old.encrypt != s.encrypt ||
         old.authenticate != s.authenticate || old.authPassword != s.authPassword ||
         old.portBuffer != s.portBuffer || old.portBufferMax != s.portBufferMax ||
         old.hosts != s.hosts;
}

void CBaseConnection::PrepareUpdate(const CConnectionSettings& settings) {
  const CConnectionSettings old = GetSettings();
  if (port_ && settings.comPort == old.comPort && settings.isVirtual && old.isVirtual) {
    port_->Detach();  // the next Stop leaves the virtual port for the new connection
  }
}

void CBaseConnection::TakeOverKept(CBaseConnection& old) {
  if (!protocol_ || !old.protocol_ || &old == this) return;
  const CConnectionSettings before = old.GetSettings();
  const CConnectionSettings now = GetSettings();
  if (before.comPort != now.comPort || before.isVirtual != now.isVirtual) return;
  protocol_->KeepForPeers(old.protocol_->TakeKeptForPeers());
}

Platform::Result CBaseConnection::ApplySettings(const CConnectionSettings& settings) {
  if (!protocol_) return Platform::Result::Fail("the connection has no protocol");
  try {
    protocol_->ApplySettings(settings);
  } catch (const CRunTimeException& e) {
    // The update is refused as a whole; its reason goes to the log, where a running connection's
    // failures go, and back to the caller.
    const std::string reason = e.wideMessage.empty() ? std::string(e.what()) : e.wideMessage;
    Report(reason);
    return Platform::Result::Fail(reason);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  settings_ = settings;
  settings_.name = name_;
  return Platform::Result::Ok();
}

void CBaseConnection::Report(const std::string& text) const {
  WriteLog(kLogEvents, StripControlCharacters(GetName() + ": " + text));
}

std::string CBaseConnection::GetName() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return name_;
}

void CBaseConnection::SetName(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  name_ = name;
  settings_.name = name;
}

std::string CBaseConnection::GetLastErrorText() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lastError_;
}

void CBaseConnection::SetLastErrorText(const std::string& text) {
  std::lock_guard<std::mutex> guard(mutex_);
  lastError_ = text;
}

std::string CBaseConnection::GetComPortName() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return settings_.comPort;
}

bool CBaseConnection::IsVirtualPort() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return settings_.isVirtual;
}

Common::Ptr<CComPortReal> CBaseConnection::GetComPort() const { return port_; }

Common::Ptr<CBaseProtocol> CBaseConnection::GetProtocol() const { return protocol_; }
