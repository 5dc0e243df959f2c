// CComPortReal: the port of a connection on an existing serial port: the port-side cache, the
// open-and-retry thread, the COM settings text and the text of the settings in force.
#include "engine/port/ComPortReal.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "Common/Log.h"
#include "connections/ConnectionSettings.h"
#include "platform/BackgroundClose.h"
#include "platform/ThreadStart.h"

using Platform::SerialHandFlow;
using Platform::SerialLineControl;

namespace {

// The settings a COM settings text puts in force.
struct ComTextValues {
  uint32_t baud = 0;
  SerialLineControl lc;
  uint32_t controlHandShake = 0;
  uint32_t flowReplace = 0;
};

// Reads a COM settings text; the pieces it leaves out keep the base values. Nothing when the text
// is empty or invalid (a rate of 0, a word length outside 5..8).
std::optional<ComTextValues> ParseComText(const std::string& text, uint32_t baseBaud,
                                          const SerialLineControl& baseLc) {
  if (text.empty()) return std::nullopt;
  CConnectionSettings s;
  s.baudRate = static_cast<int32_t>(baseBaud);
  s.parity = baseLc.parity;
  s.dataBits = baseLc.wordLength;
  s.stopBits = baseLc.stopBits;
  s.ParseComSettings(text);
  if (s.baudRate <= 0 || s.dataBits < 5 || s.dataBits > 8 || s.parity < 0 || s.parity > 4 ||
      s.stopBits < 0 || s.stopBits > 2) {
    return std::nullopt;
  }
  ComTextValues v;
  v.baud = static_cast<uint32_t>(s.baudRate);
  v.lc = SerialLineControl{static_cast<uint8_t>(s.stopBits), static_cast<uint8_t>(s.parity),
                           static_cast<uint8_t>(s.dataBits)};
  v.controlHandShake = Platform::kDtrControl;
  v.flowReplace = Platform::kRtsControl;
  if (s.flowControl == 0) {
    v.flowReplace = Platform::kRtsControl | Platform::kAutoTransmit | Platform::kAutoReceive;
  } else if (s.flowControl == 1) {
    v.controlHandShake = Platform::kDtrHandshake | Platform::kCtsHandshake | Platform::kDsrHandshake;
    v.flowReplace = Platform::kRtsHandshake;
  }
  return v;
}

// Writes the values `from` names over `into`.
void Merge(SettingsOverrides& into, const SettingsOverrides& from) {
  if (from.baud) into.baud = from.baud;
  if (from.stopBits) into.stopBits = from.stopBits;
  if (from.parity) into.parity = from.parity;
  if (from.dataBits) into.dataBits = from.dataBits;
  if (from.controlHandShake) into.controlHandShake = from.controlHandShake;
  if (from.flowReplace) into.flowReplace = from.flowReplace;
}

bool NamesLineControl(const SettingsOverrides& s) { return s.stopBits || s.parity || s.dataBits; }
bool NamesHandFlow(const SettingsOverrides& s) { return s.controlHandShake || s.flowReplace; }

SerialLineControl Over(SerialLineControl lc, const SettingsOverrides& s) {
  return SerialLineControl{s.stopBits.value_or(lc.stopBits), s.parity.value_or(lc.parity),
                           s.dataBits.value_or(lc.wordLength)};
}

SerialHandFlow Over(SerialHandFlow hf, const SettingsOverrides& s) {
  hf.controlHandShake = s.controlHandShake.value_or(hf.controlHandShake);
  hf.flowReplace = s.flowReplace.value_or(hf.flowReplace);
  return hf;
}

// Whether `s` turns off a hold on the output that the handflow `now` has: XON/XOFF on output, or
// the CTS handshake. Bytes that such a hold keeps back go only once it is off.
bool LiftsHold(const SerialHandFlow& now, const SettingsOverrides& s) {
  const bool xon = (now.flowReplace & Platform::kAutoTransmit) != 0 && s.flowReplace &&
                   (*s.flowReplace & Platform::kAutoTransmit) == 0;
  const bool cts = (now.controlHandShake & Platform::kCtsHandshake) != 0 && s.controlHandShake &&
                   (*s.controlHandShake & Platform::kCtsHandshake) == 0;
  return xon || cts;
}

}  // namespace

CComPortReal::~CComPortReal() {
  SetOwner(nullptr);
  StopOpenThread();
}

bool CComPortReal::OpenByName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(PortMutex());
  return CComPort::OpenByName(name);
}

bool CComPortReal::Open() {
  std::lock_guard<std::recursive_mutex> lock(PortMutex());
  if (!OpenDevice()) return false;
  ApplyComSettingsText();
  ApplyRequested();
  GetSettingsText();
  // Only now, with the settings in force: the cache goes out first, then what Write brings.
  AcceptWrites();
  return true;
}

void CComPortReal::HoldBytes(const uint8_t* data, size_t length) { Add(data, length); }

void CComPortReal::OnWritesDropped(size_t count) {
  std::string connection;
  WithOwner([&connection](CComPortOwner& o) { connection = o.ConnectionName(); });
  WriteLog(kLogEvents, (connection.empty() ? std::string() : connection + ": ") +
                           std::to_string(count) + " bytes for port " + Name() +
                           " were dropped: the device did not take them after their session ended");
}

std::vector<uint8_t> CComPortReal::TakeHeldBytes() { return Take(); }

bool CComPortReal::Close() {
  if (!CloseDevice()) return false;
  AfterClose(true);
  return true;
}

void CComPortReal::AfterClose(bool notify) {
  if (notify) WithOwner([this](CComPortOwner& o) { o.OnPortOpened(*this, false); });
  std::lock_guard<std::mutex> lock(settingsMutex_);
  settingsText_.clear();
}

void CComPortReal::OnPortLoss() {
  // The unplug alone is reported: not also as a close.
  if (!CloseDevice()) return;
  AfterClose(false);
  WithOwner([this](CComPortOwner& o) { o.OnPortLost(*this); });
}

bool CComPortReal::IsCurrentOpenThread(uint64_t id) const {
  std::lock_guard<std::mutex> lock(openMutex_);
  return openThreadId_ == id;
}

bool CComPortReal::StartOpenThread() {
  for (;;) {
    bool running = false;
    bool made = false;
    std::thread finished;  // an earlier thread, should one be left unjoined
    {
      std::lock_guard<std::recursive_mutex> port(PortMutex());
      std::lock_guard<std::mutex> lock(openMutex_);
      running = openThreadId_ != 0;
      if (!running) {
        finished = std::move(openThread_);
        const uint64_t id = ++lastOpenThread_;
        intrusive_ptr_add_ref(this);  // the thread's reference, adopted by OpenThread
        try {
          openThread_ = Platform::StartThread("port open", &CComPortReal::OpenThread, this, id,
                                              openStops_.load());
          openThreadId_ = id;
          made = true;
        } catch (const std::system_error&) {
          intrusive_ptr_release(this);
        }
        if (made && !IsVirtual() && !IsOpen()) HoldWritesForOpen();
      }
    }
    if (!running) {
      FinishThread(finished);
      return made;
    }
    // A restart replaces the running thread; what waits for its open waits for the new one's.
    {
      std::lock_guard<std::recursive_mutex> port(PortMutex());
      finished = ForgetOpenThread();
    }
    WakeOpenWaits();
    FinishThread(finished);
    Close();
  }
}

std::thread CComPortReal::ForgetOpenThread() {
  std::lock_guard<std::mutex> lock(openMutex_);
  openThreadId_ = 0;
  ++openStops_;
  return std::move(openThread_);
}

void CComPortReal::WakeOpenWaits() {
  openCv_.notify_all();  // a forgotten thread's retry pause
  Platform::WakeCloseWaiters();
}

void CComPortReal::AwaitOwnClose(uint64_t stops) const {
  if (IsVirtual()) return;
  Platform::AwaitSerialClose(Name(), [this, stops] { return openStops_.load() != stops; });
}

CComPortReal::OpenNowResult CComPortReal::OpenNow() {
  std::thread old;
  uint64_t stops = 0;
  {
    std::lock_guard<std::recursive_mutex> port(PortMutex());
    old = ForgetOpenThread();
    stops = openStops_.load();
  }
  WakeOpenWaits();  // the forgotten thread sees it is no longer current and ends
  FinishThread(old);
  AwaitOwnClose(stops);
  bool wasOpen = false;
  bool open = false;
  bool released = false;
  {
    std::lock_guard<std::recursive_mutex> port(PortMutex());
    // Stopped meanwhile: the stop closes the port.
    if (openStops_.load() != stops) return OpenNowResult::kStopped;
    wasOpen = IsOpen();
    open = wasOpen || Open();
    if (!open) released = EndOpenHold();
  }
  if (released) WithOwner([this](CComPortOwner& o) { o.OnPortWriteRoom(*this); });
  if (open && !wasOpen) WithOwner([this](CComPortOwner& o) { o.OnPortOpened(*this, true); });
  return open ? OpenNowResult::kOpen : OpenNowResult::kFailed;
}

bool CComPortReal::StopOpenThread() {
  std::thread old;
  bool released = false;
  {
    std::lock_guard<std::recursive_mutex> port(PortMutex());
    old = ForgetOpenThread();
    released = EndOpenHold();
  }
  WakeOpenWaits();
  FinishThread(old);
  const bool closed = Close();
  if (released) WithOwner([this](CComPortOwner& o) { o.OnPortWriteRoom(*this); });
  return closed;
}

void CComPortReal::OpenThread(uint64_t id, uint64_t stops) {
  Common::Ptr<CComPortReal> self(this, false);  // adopts the reference StartOpenThread took
  const Timing timing = GetTiming();
  for (int attempt = 0;; ++attempt) {
    const bool logged = timing.openLogEvery > 0 && attempt % timing.openLogEvery == 0;
    // The tty's last close by this process may still send what it held: the open waits for it,
    // holding no lock, so that status, settings and a stop meanwhile wait for nothing.
    AwaitOwnClose(stops);
    bool opened = false;
    bool released = false;
    {
      // Checked and opened under one hold of the port lock: a Stop never leaves a port open.
      std::lock_guard<std::recursive_mutex> port(PortMutex());
      if (!IsCurrentOpenThread(id)) return;
      quietOpen_ = !logged;
      opened = Open();
      quietOpen_ = false;
      // What waited for the first open goes where bytes for a closed port go when it failed.
      if (!opened && attempt == 0) released = EndOpenHold();
    }
    if (released) WithOwner([this](CComPortOwner& o) { o.OnPortWriteRoom(*this); });
    if (opened) {
      {
        std::lock_guard<std::recursive_mutex> callbacks(CallbackMutex());
        bool deliver;
        {
          std::lock_guard<std::recursive_mutex> port(PortMutex());
          deliver = IsOpen() && IsCurrentOpenThread(id);
        }
        if (deliver) {
          WithOwner([this](CComPortOwner& o) {
            if (IsVirtual()) {
              o.OnVirtualPortCreated(*this);
            } else {
              o.OnPortOpened(*this, true);
            }
          });
        }
      }
      std::lock_guard<std::mutex> lock(openMutex_);
      if (openThreadId_ == id) {
        openThreadId_ = 0;
        // Its work is done: nobody needs to join it, and a finished thread left unjoined would
        // keep its stack until the next start or stop of the port.
        if (openThread_.get_id() == std::this_thread::get_id()) openThread_.detach();
      }
      return;
    }
    if (logged) {
      std::string connection;
      WithOwner([&connection](CComPortOwner& o) { connection = o.ConnectionName(); });
      if (!connection.empty()) {
        WriteLog(kLogEvents, connection + ": could not open serial port: " + Name());
      }
      // The system's reason goes with it, for those who log the ports (a virtual port tells its own).
      if (const std::string why = OpenFailure(); !IsVirtual() && !why.empty()) {
        WriteLog(kLogCom, "Open error " + Name() + ": " + why);
      }
    }
    std::unique_lock<std::mutex> lock(openMutex_);
    if (openCv_.wait_for(lock, std::chrono::milliseconds(timing.openRetryMs),
                         [&] { return openThreadId_ != id; })) {
      return;
    }
  }
}

bool CComPortReal::OpenFailureLogged() const {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  return !quietOpen_;
}

bool CComPortReal::SetRing(bool) { return true; }

size_t CComPortReal::Write(const uint8_t* data, size_t length) { return QueueWrite(data, length); }

bool CComPortReal::SetStrictMode(bool) { return true; }

std::string CComPortReal::GetSettingsText(const SettingsOverrides& overrides) {
  bool build;
  {
    std::lock_guard<std::recursive_mutex> port(PortMutex());
    build = IsVirtual() ? applicationOpen_ : IsOpen();
  }
  std::string text;
  const std::optional<SerialLineControl> lc = build ? GetLineControl() : std::nullopt;
  const std::optional<SerialHandFlow> hf = build ? GetHandFlow() : std::nullopt;
  if (lc && hf) {
    static const char* const kParity[] = {",N", ",O", ",E", ",M", ",S"};
    static const char* const kStop[] = {",1", ",1.5", ",2"};
    const uint8_t parity = overrides.parity.value_or(lc->parity);
    const uint8_t stop = overrides.stopBits.value_or(lc->stopBits);
    const uint32_t h = overrides.controlHandShake.value_or(hf->controlHandShake);
    const uint32_t f = overrides.flowReplace.value_or(hf->flowReplace);
    text = std::to_string(overrides.baud.value_or(GetBaudRate()));
    if (parity < 5) text += kParity[parity];
    text += "," + std::to_string(overrides.dataBits.value_or(lc->wordLength));
    if (stop < 3) text += kStop[stop];
    const bool rtscts = (h & Platform::kCtsHandshake) != 0 && (f & Platform::kRtsHandshake) != 0;
    if (h == 0x1A) {
      if (f == 0x80) {
        text += ",P";
      } else if (rtscts) {
        text += ",P(RTSCTS)";
      }
    } else if (h == 0x01 && f == 0x43) {
      text += ",X";
    } else if (rtscts) {
      text += ",P(RTSCTS)";
    }
  }
  std::lock_guard<std::mutex> lock(settingsMutex_);
  settingsText_ = text;
  return text;
}

std::optional<std::string> CComPortReal::GetApplicationName() { return std::string(); }

void CComPortReal::ReportSettings() {}

void CComPortReal::Detach() {}

bool CComPortReal::IsOpenedByApplication() { return IsOpen(); }

void CComPortReal::SetDynamic(bool dynamic) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  dynamic_ = dynamic;
}

bool CComPortReal::IsDynamic() const {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  return dynamic_;
}

bool CComPortReal::SetComSettingsText(const std::string& text) {
  bool applied;
  {
    std::lock_guard<std::recursive_mutex> port(PortMutex());
    // New settings of the connection are newer than what a peer asked for before, also than
    // those that still wait for the bytes before them.
    if (text != comText_) {
      requested_ = SettingsOverrides{};
      for (PeerChange& c : changes_) c.settings = SettingsOverrides{};
    }
    comText_ = text;
    applied = ApplyComSettingsText();
    if (IsOpen()) ApplyRequested();  // the same text again leaves a peer's settings in force
  }
  GetSettingsText();
  return applied;
}

std::string CComPortReal::GetComSettingsText() const {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  return comText_;
}

bool CComPortReal::ApplyComSettingsText() {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (comText_.empty() || !IsOpen()) return false;
  const std::optional<SerialLineControl> oldLc = GetLineControl();
  const std::optional<SerialHandFlow> oldHf = GetHandFlow();
  const uint32_t oldBaud = GetBaudRate();
  if (!oldLc || !oldHf) return false;
  // Pieces the text leaves out keep the port's present values.
  const std::optional<ComTextValues> v = ParseComText(comText_, oldBaud, *oldLc);
  if (!v) return false;
  const SerialHandFlow hf{v->controlHandShake, v->flowReplace, oldHf->xonLimit, oldHf->xoffLimit};
  SettingsOverrides flow;
  flow.controlHandShake = hf.controlHandShake;
  flow.flowReplace = hf.flowReplace;
  if (LiftsHold(*oldHf, flow)) DropEndedSessions();  // as for a peer's change (Request)
  if (SetBaudRate(v->baud) && SetLineControl(v->lc) && SetHandFlow(hf)) {
    return true;
  }
  // The device refused a part: put back what was there.
  SetBaudRate(oldBaud);
  SetLineControl(*oldLc);
  SetHandFlow(*oldHf);
  return false;
}

std::string CComPortReal::GetCurrentSettingsText() {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    if (!settingsText_.empty()) return settingsText_;
  }
  return GetSettingsText();
}

void CComPortReal::ApplyRequested() {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  PutInForce(requested_);
  KeepShown(requested_);
}

bool CComPortReal::PutInForce(const SettingsOverrides& s) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  bool took = true;
  if (s.baud) took = SetBaudRate(*s.baud) && took;
  if (NamesLineControl(s)) {
    const std::optional<SerialLineControl> now = GetLineControl();
    took = now && SetLineControl(Over(*now, s)) && took;
  }
  if (NamesHandFlow(s)) {
    const std::optional<SerialHandFlow> now = GetHandFlow();
    took = now && SetHandFlow(Over(*now, s)) && took;
  }
  return took;
}

void CComPortReal::KeepShown(const SettingsOverrides& s) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (s.baud) requested_.baud = GetBaudRate();
  if (const std::optional<SerialLineControl> lc = GetLineControl()) {
    if (s.stopBits) requested_.stopBits = lc->stopBits;
    if (s.parity) requested_.parity = lc->parity;
    if (s.dataBits) requested_.dataBits = lc->wordLength;
  }
  if (const std::optional<SerialHandFlow> hf = GetHandFlow()) {
    if (s.controlHandShake) requested_.controlHandShake = hf->controlHandShake;
    if (s.flowReplace) requested_.flowReplace = hf->flowReplace;
  }
}

bool CComPortReal::Request(const SettingsOverrides& s) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (!IsOpen()) {
    Merge(requested_, s);  // for the next Open
    return true;
  }
  const std::optional<SerialHandFlow> flow = NamesHandFlow(s) ? GetHandFlow() : std::nullopt;
  if (flow && LiftsHold(*flow, s)) {
    // Not behind the bytes before it, which the hold it lifts may be keeping back for good: at
    // once, as a tty restarts stopped output when its flow control goes off. Its words were made
    // over the handflow changes still waiting, which it overtakes.
    // What an ended session left held is not this session's to let go: thrown away first.
    DropEndedSessions();
    for (PeerChange& c : changes_) {
      c.settings.controlHandShake.reset();
      c.settings.flowReplace.reset();
    }
  } else if (const uint64_t mark = MarkWrites()) {
    changes_.push_back(PeerChange{mark, s, nullptr});
    return true;
  }
  const bool took = PutInForce(s);
  KeepShown(s);
  return took;
}

bool CComPortReal::RequestBaudRate(uint32_t baud) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (IsVirtual()) return IsOpen() && SetBaudRate(baud);
  SettingsOverrides s;
  s.baud = baud;
  return Request(s);
}

bool CComPortReal::RequestLineControl(const SerialLineControl& lc) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (IsVirtual()) return IsOpen() && SetLineControl(lc);
  SettingsOverrides s;
  s.stopBits = lc.stopBits;
  s.parity = lc.parity;
  s.dataBits = lc.wordLength;
  return Request(s);
}

bool CComPortReal::RequestHandFlow(const SerialHandFlow& hf) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (IsVirtual()) return IsOpen() && SetHandFlow(hf);
  SettingsOverrides s;
  s.controlHandShake = hf.controlHandShake;
  s.flowReplace = hf.flowReplace;
  return Request(s);
}

void CComPortReal::RequestInOrder(Change change) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (IsOpen()) {
    if (const uint64_t mark = MarkWrites()) {
      changes_.push_back(PeerChange{mark, SettingsOverrides{}, std::move(change)});
      return;
    }
  }
  change(*this);
}

void CComPortReal::AfterRequests(Change change) {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (!changes_.empty()) {
    RequestInOrder(std::move(change));
  } else {
    change(*this);
  }
}

void CComPortReal::OnWritesReached(uint64_t mark) {
  bool settings = false;
  {
    std::lock_guard<std::recursive_mutex> port(PortMutex());
    while (!changes_.empty() && changes_.front().mark <= mark) {
      const PeerChange c = std::move(changes_.front());
      changes_.pop_front();
      if (c.change) c.change(*this);
      if (!NamesLineControl(c.settings) && !NamesHandFlow(c.settings) && !c.settings.baud) continue;
      settings = true;
      // What the device kept is in force now; a later request of the same value still waits.
      SettingsOverrides shown = c.settings;
      for (const PeerChange& later : changes_) {
        if (later.settings.baud) shown.baud.reset();
        if (later.settings.stopBits) shown.stopBits.reset();
        if (later.settings.parity) shown.parity.reset();
        if (later.settings.dataBits) shown.dataBits.reset();
        if (later.settings.controlHandShake) shown.controlHandShake.reset();
        if (later.settings.flowReplace) shown.flowReplace.reset();
      }
      PutInForce(c.settings);
      KeepShown(shown);
    }
  }
  if (!settings) return;
  GetSettingsText();  // the status shows the settings in force
  WithOwner([this](CComPortOwner& o) { o.OnRequestsApplied(*this); });
}

void CComPortReal::OnMarksDropped() {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  for (const PeerChange& c : changes_) Merge(requested_, c.settings);
  changes_.clear();
}

uint32_t CComPortReal::PlannedBaudRate() const {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (IsVirtual()) return GetBaudRate();
  if (IsOpen()) {
    uint32_t baud = GetBaudRate();
    for (const PeerChange& c : changes_) baud = c.settings.baud.value_or(baud);
    return baud;
  }
  if (requested_.baud) return *requested_.baud;
  const std::optional<ComTextValues> v = ParseComText(comText_, 0, SerialLineControl{});
  return v ? v->baud : 0;
}

std::optional<SerialLineControl> CComPortReal::PlannedLineControl() const {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (IsVirtual()) return GetLineControl();
  if (IsOpen()) {
    std::optional<SerialLineControl> lc = GetLineControl();
    for (const PeerChange& c : changes_) {
      if (lc) lc = Over(*lc, c.settings);
    }
    return lc;
  }
  const std::optional<ComTextValues> v = ParseComText(comText_, 0, SerialLineControl{});
  const SettingsOverrides& r = requested_;
  if (!v && !NamesLineControl(r)) return std::nullopt;
  return Over(v ? v->lc : SerialLineControl{}, r);
}

std::optional<SerialHandFlow> CComPortReal::PlannedHandFlow() const {
  std::lock_guard<std::recursive_mutex> port(PortMutex());
  if (IsVirtual()) return GetHandFlow();
  if (IsOpen()) {
    std::optional<SerialHandFlow> hf = GetHandFlow();
    for (const PeerChange& c : changes_) {
      if (hf) hf = Over(*hf, c.settings);
    }
    return hf;
  }
  const std::optional<ComTextValues> v = ParseComText(comText_, 0, SerialLineControl{});
  const SettingsOverrides& r = requested_;
  if (!v && !NamesHandFlow(r)) return std::nullopt;
  SerialHandFlow hf;
  hf.controlHandShake = v ? v->controlHandShake : 0;
  hf.flowReplace = v ? v->flowReplace : 0;
  return Over(hf, r);
}
