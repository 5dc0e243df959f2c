// CComPortVirtual: the port of a connection that makes its own serial port for local
// applications: a pseudo-terminal whose slave applications open as <vport>/NAME.
#include "engine/port/ComPortVirtual.h"

#include <map>
#include <set>
#include <vector>

#include "Common/Log.h"
#include "platform/Paths.h"
#include "platform/VirtualPty.h"

using Platform::VirtualPty;

namespace {

// The ports this process created, by link path, and the port folders already cleaned of links
// left by an earlier run.
struct Driver {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<VirtualPty>> ports;  // guarded by mutex
  std::set<std::string> preparedFolders;                    // guarded by mutex
};

Driver& TheDriver() {
  static Driver driver;
  return driver;
}

std::string LinkPathOf(const std::string& name) { return Platform::VportDir() + "/" + name; }

// Under the driver lock: on the first use of a port folder, remove links of an earlier run.
void PrepareFolder(Driver& d, const std::string& folder) {
  if (!d.preparedFolders.insert(folder).second) return;
  std::set<std::string> keep;
  for (const auto& [link, pty] : d.ports) {
    if (link.rfind(folder + "/", 0) == 0) keep.insert(link.substr(folder.size() + 1));
  }
  const Platform::Result r = VirtualPty::PrepareFolder(folder, keep);
  if (!r) WriteLog(kLogCom, "Virtual port folder: " + r.message());
}

// Forgets the port at `link` when it is `pty`; the pty is closed when its last user lets go.
void Forget(const std::string& link, const std::shared_ptr<VirtualPty>& pty) {
  Driver& d = TheDriver();
  std::lock_guard<std::mutex> lock(d.mutex);
  auto it = d.ports.find(link);
  if (it != d.ports.end() && it->second == pty) d.ports.erase(it);
}

}  // namespace

CComPortVirtual::CComPortVirtual() {
  virtual_ = true;
  SetDeviceOpener([this](const std::string& name) {
    Platform::SerialOpen out;
    std::lock_guard<std::recursive_mutex> port(PortMutex());
    if (pty_ != nullptr) {
      out.device = pty_->MakeDevice();
    } else {
      out.result = Platform::Result::Fail("no virtual port " + name, ENOENT);
    }
    return out;
  });
}

CComPortVirtual::~CComPortVirtual() {
  // The threads stop (and the port is removed) while every member is still there.
  SetOwner(nullptr);
  StopOpenThread();
}

std::shared_ptr<VirtualPty> CComPortVirtual::Pty() const {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  return pty_;
}

bool CComPortVirtual::OpenByName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  SetName(name.substr(0, kOpenNameLimit));
  const bool ok = Open() || OpenExist(Name());
  GetSettingsText();
  return ok;
}

bool CComPortVirtual::Open() {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (IsOpen()) return false;
  // A port that cannot be made is retried by the open thread: the steps of an attempt are told
  // when it succeeds, and a failure in one line, only in the attempts whose failure is logged.
  deferNotes_ = true;
  const bool ok = CreateOrTakeOver();
  deferNotes_ = false;
  std::vector<std::string> notes = std::move(notes_);
  std::string cause = std::move(cause_);
  notes_.clear();
  cause_.clear();
  if (ok) {
    for (const std::string& note : notes) WriteLog(kLogCom, note);
  } else if (OpenFailureLogged() && !notes.empty()) {
    WriteLog(kLogCom, cause.empty() ? notes.back() : cause);
  }
  return ok;
}

void CComPortVirtual::Note(const std::string& text) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (deferNotes_) {
    notes_.push_back(text);
  } else {
    WriteLog(kLogCom, text);
  }
}

bool CComPortVirtual::CreateOrTakeOver() {
  const std::string name = Name();
  const std::string link = LinkPathOf(name);
  std::shared_ptr<VirtualPty> created;
  if (!name.empty() && name.size() <= kCreateNameLimit && Platform::IsValidPortName(name)) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> lock(d.mutex);
    PrepareFolder(d, Platform::VportDir());
    if (d.ports.count(link) == 0) {
      VirtualPty::Created c = VirtualPty::Create(Platform::VportDir(), name);
      if (c.pty != nullptr) {
        d.ports[link] = c.pty;
        created = c.pty;
      } else {
        cause_ = "Create error " + name + ": " + c.result.message();
        Note(cause_);
      }
    }
  }
  Note("SetupWaitThread " + name);
  if (created == nullptr) return OpenExist(name);
  if (SetupWaitThread()) {
    Note("SetupWaitThread ok " + name);
    GetSettingsText();
    return true;
  }
  Note("SetupWaitThread error " + name);
  Forget(link, created);
  return false;
}

bool CComPortVirtual::SetupWaitThread() {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  const std::string link = LinkPathOf(Name());
  {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto it = d.ports.find(link);
    if (it == d.ports.end()) {
      Note("CreateFile error " + link);
      return false;
    }
    pty_ = it->second;
  }
  if (!CComPort::Open()) {
    pty_.reset();
    return false;
  }
  applicationOpen_ = pty_->IsHeld();
  Note("SetupWaitThread complete " + Name());
  return true;
}

bool CComPortVirtual::StartWaitThread() {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (!CComPort::StartWaitThread()) return false;
  // Still under the port lock, which the wait thread takes before it looks at the mask.
  SetEventMask(kEvDefaultMask | Platform::kSerialEvAppOpenChanged |
               Platform::kSerialEvLineControlSet | Platform::kSerialEvHandFlowSet |
               Platform::kSerialEvBaudRateSet);
  return true;
}

bool CComPortVirtual::OpenExist(const std::string& name) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  bool ok = false;
  if (!IsOpen()) {
    SetName(name.substr(0, kOpenNameLimit));
    ok = SetupWaitThread();
    if (ok) GetSettingsText();
  }
  if (!ok) Note("OpenExist error " + name);
  return ok;
}

bool CComPortVirtual::Close() {
  if (!IsOpen()) return false;
  const std::string name = Name();
  WriteLog(kLogCom, "Deleting " + name);
  // The wait thread is stopped outside the port lock: it may be waiting for that lock.
  if (!CloseDevice()) return false;
  std::shared_ptr<VirtualPty> pty;
  {
    std::lock_guard<std::recursive_mutex> port(PortMutex());
    pty = std::move(pty_);
  }
  if (pty != nullptr) Forget(pty->LinkPath(), pty);
  GetSettingsText();  // empty now
  return true;
}

bool CComPortVirtual::RemoveLeft(const std::string& name) {
  std::shared_ptr<VirtualPty> left;  // closed (its link removed) outside the driver lock
  {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto it = d.ports.find(LinkPathOf(name));
    // A port object that uses it holds it too (and takes it only under the driver lock).
    if (it == d.ports.end() || it->second.use_count() != 1) return false;
    left = std::move(it->second);
    d.ports.erase(it);
  }
  WriteLog(kLogCom, "Deleting " + name);
  return true;
}

void CComPortVirtual::Detach() {
  if (!CloseDevice()) return;
  {
    std::lock_guard<std::recursive_mutex> port(PortMutex());
    pty_.reset();
  }
  GetSettingsText();
}

void CComPortVirtual::SetDcd(bool) {}

bool CComPortVirtual::SetRing(bool) { return IsOpen(); }

bool CComPortVirtual::SetStrictMode(bool on) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  strict_ = on;  // a pty has no rate to hold the application to: only kept
  return true;
}

bool CComPortVirtual::StrictMode() const {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  return strict_;
}

std::optional<std::string> CComPortVirtual::GetApplicationName() {
  const std::shared_ptr<VirtualPty> pty = Pty();
  return pty != nullptr ? pty->ApplicationName() : std::string();
}

bool CComPortVirtual::IsOpenedByApplication() {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  applicationOpen_ = pty_ != nullptr && pty_->IsHeld();
  return applicationOpen_;
}

void CComPortVirtual::OnCommEvent(uint32_t mask) {
  const std::shared_ptr<VirtualPty> pty = Pty();
  if (pty == nullptr) return;
  const bool openChanged = (mask & Platform::kSerialEvAppOpenChanged) != 0;
  bool held = false;
  if (openChanged) {
    held = pty->ApplicationHeld();
    {
      std::lock_guard<std::recursive_mutex> port(PortMutex());
      applicationOpen_ = held;
    }
    if (held) OnApplicationOpenChanged(true);
  }
  CComPort::OnCommEvent(mask & 0x00FFFFFFu);
  const Platform::VirtualSettings s = pty->Settings();
  if ((mask & Platform::kSerialEvBaudRateSet) != 0) OnBaudRateSet(s.baud);
  if ((mask & Platform::kSerialEvHandFlowSet) != 0) {
    OnHandFlowSet(s.handFlow.controlHandShake, s.handFlow.flowReplace, s.handFlow.xonLimit,
                  s.handFlow.xoffLimit);
  }
  if ((mask & Platform::kSerialEvLineControlSet) != 0) {
    OnLineControlSet(s.lineControl.stopBits, s.lineControl.parity, s.lineControl.wordLength);
  }
  if (openChanged && !held) OnApplicationOpenChanged(false);
}

void CComPortVirtual::OnSessionTurn(size_t older) {
  const std::shared_ptr<VirtualPty> pty = Pty();
  if (older == 0 || pty == nullptr || !pty->ApplicationHeld()) return;
  const size_t dropped = DropReceived(older);
  if (dropped == 0) return;
  std::string connection;
  WithOwner([&](CComPortOwner& o) { connection = o.ConnectionName(); });
  WriteLog(kLogEvents, (connection.empty() ? std::string() : connection + ": ") +
                           std::to_string(dropped) + " bytes the last application wrote to " +
                           Name() + " were not taken before the next one opened it: dropped");
}

void CComPortVirtual::OnRxChar(size_t count) {
  // No XON byte is slipped into the data here: on a pty it would corrupt binary streams, and the
  // line discipline already sends XON/XOFF for an application that asked for it.
  std::lock_guard<std::mutex> lock(dataMutex_);
  WithOwner([&](CComPortOwner& o) { o.OnPortData(*this, count); });
}

void CComPortVirtual::OnApplicationOpenChanged(bool opened) {
  GetSettingsText();
  WithOwner([&](CComPortOwner& o) { o.OnPortOpened(*this, opened); });
}

void CComPortVirtual::OnLineControlSet(uint8_t stopBits, uint8_t parity, uint8_t dataBits) {
  SettingsOverrides o;
  o.stopBits = stopBits;
  o.parity = parity;
  o.dataBits = dataBits;
  GetSettingsText(o);
  WithOwner([&](CComPortOwner& w) { w.OnLineControlChanged(*this, stopBits, parity, dataBits); });
}

void CComPortVirtual::OnHandFlowSet(uint32_t controlHandShake, uint32_t flowReplace,
                                    int32_t xonLimit, int32_t xoffLimit) {
  appFlowReplace_ = flowReplace;
  const bool onSend = (flowReplace & Platform::kAutoTransmit) != 0;
  const bool onReceive = (flowReplace & Platform::kAutoReceive) != 0;
  if (onSend != onReceive) {
    // XON/XOFF one way only: the application gets hardware handshake with its own limits.
    SetHandFlow(Platform::SerialHandFlow{0x1A, Platform::kRtsHandshake, xonLimit, xoffLimit});
    return;
  }
  SettingsOverrides o;
  o.controlHandShake = controlHandShake;
  o.flowReplace = flowReplace;
  GetSettingsText(o);
  WithOwner([&](CComPortOwner& w) {
    w.OnHandFlowChanged(*this, controlHandShake, flowReplace, xonLimit, xoffLimit);
  });
}

void CComPortVirtual::OnBaudRateSet(uint32_t baud) {
  SettingsOverrides o;
  o.baud = baud;
  GetSettingsText(o);
  WithOwner([&](CComPortOwner& w) { w.OnBaudRateChanged(*this, baud); });
}

void CComPortVirtual::OnTimeoutsSet(uint32_t readInterval, uint32_t readMultiplier,
                                    uint32_t readConstant, uint32_t writeMultiplier,
                                    uint32_t writeConstant) {
  GetSettingsText();
  WithOwner([&](CComPortOwner& w) {
    w.OnTimeoutsChanged(*this, readInterval, readMultiplier, readConstant, writeMultiplier,
                        writeConstant);
  });
}

void CComPortVirtual::OnBreakOff() {
  WithOwner([&](CComPortOwner& w) { w.OnBreakOff(*this); });
}

void CComPortVirtual::ReportSettings() {
  const std::optional<Platform::SerialLineControl> lc = GetLineControl();
  const uint32_t baud = GetBaudRate();
  const std::optional<Platform::SerialHandFlow> hf = GetHandFlow();
  if (lc) OnLineControlSet(lc->stopBits, lc->parity, lc->wordLength);
  if (baud != 0) OnBaudRateSet(baud);
  if (hf) OnHandFlowSet(hf->controlHandShake, hf->flowReplace, hf->xonLimit, hf->xoffLimit);
}
