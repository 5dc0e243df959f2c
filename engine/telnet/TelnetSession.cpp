// CTelnetSession: Telnet with the COM-port control option on one connection, between a serial
// port and a network link.
#include "engine/telnet/TelnetSession.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/telnet/TelnetCodes.h"
#include "engine/telnet/TelnetWire.h"

using namespace Telnet;

namespace {

// Handflow words of the three outbound flow settings.
constexpr uint32_t kHsDtrOn = 0x01, kHsDtrHandshake = 0x02, kHsCts = 0x08, kHsDsr = 0x10;
// The DTR handshake, CTS and DSR bits together (0x02 | 0x08 | 0x10). HandleControl writes this
// into controlHandShake when a peer asks for hardware flow control.
constexpr uint32_t kHsHardware = 0x1A;
constexpr uint32_t kFrAutoTx = 0x01, kFrAutoRx = 0x02, kFrRtsOn = 0x40, kFrRtsHandshake = 0x80;
// AutoTx, AutoRx and RtsOn together (0x01 | 0x02 | 0x40): XON/XOFF in both directions with RTS
// held on.
constexpr uint32_t kFrXonXoff = 0x43;

constexpr uint8_t kMsCts = 0x10, kMsDsr = 0x20, kMsRing = 0x40, kMsDcd = 0x80;

// Stop bits: driver 0/1/2 (one, one and a half, two) against wire 1/3/2.
uint8_t StopBitsToWire(uint8_t stopBits) {
  // Driver 1 (one and a half) goes out as 3 and driver 2 as 2. Driver 0 and any value above 2 fall
  // to 1; callers filter values above 2 before sending.
  switch (stopBits) {
    case 1: return 3;
    case 2: return 2;
    default: return 1;
  }
}

}  // namespace

// The option table starts out knowing binary mode and the COM-port option, the two that Start
// offers.
CTelnetSession::CTelnetSession(ETelnetRole role, ITelnetPort& port, ITelnetLink& link)
    : role_(role), port_(port), link_(link), options_({kOptionBinary, kOptionComPort}) {}

void CTelnetSession::SetFlags(const CTelnetFlags& flags) {
  std::lock_guard lock(mutex_);
  const CTelnetFlags old = flags_;
  flags_ = flags;
  // With the option off, nothing is sent now. OnEnabled sends the pairing state once the option
  // comes on.
  if (!EnabledLocked()) return;
  // Only a change of pairing from off to on sends anything; turning pairing off sends nothing.
  if (flags.paired && !old.paired) SendPairingLocked();
  // A change of the dynamic flag renegotiates only with a peer of ours on a real port, so a
  // standard peer never sees the option go off.
  if (flags.dynamic != old.dynamic && peerIsOurs_ && port_.IsReal()) RenegotiateLocked();
}

void CTelnetSession::SendPairingLocked() {
  // A port with no modem status still gets its virtual settings sent; only the lines are skipped.
  const auto status = port_.GetModemStatus();
  if (role_ == ETelnetRole::kClient) {
    // The client sends every line as a full set. A failed write stops here, so no settings follow
    // a lost line message.
    if (status && !SendModemLinesLocked(*status, true)) return;
    SendVirtualSettingsLocked();
    return;
  }
  // Forgetting the last status makes NotifyModemStateLocked treat this report as the first one,
  // with old equal to new.
  lastModemStatus_ = -1;  // unpaired changes were not followed: no deltas to tell
  if (status && !NotifyModemStateLocked(*status, true)) return;
  if (peerIsOurs_) SendVirtualSettingsLocked();
}

void CTelnetSession::RenegotiateLocked() {
  // The client's commands travel in our WILL direction and the server's in the peer's, matching
  // EnabledLocked.
  const auto side = role_ == ETelnetRole::kClient ? CTelnetOptions::Side::kUs : CTelnetOptions::Side::kHim;
  const auto off = options_.Request(side, kOptionComPort, false);
  options_.Request(side, kOptionComPort, true);  // asked for again once the peer has let it go
  // Counts of awaited answers are dropped as the option goes off, as OnTelnetNegotiation does when
  // it sees the option end.
  pending_.fill(0);
  // Only the switch-off is written here; no command goes out when the option table reports none is
  // due.
  if (off) Write(EncodeNegotiation(*off, kOptionComPort));
}

CTelnetFlags CTelnetSession::Flags() const {
  std::lock_guard lock(mutex_);
  return flags_;
}

bool CTelnetSession::ComPortEnabled() const {
  std::lock_guard lock(mutex_);
  return EnabledLocked();
}

bool CTelnetSession::PeerIsOurs() const {
  std::lock_guard lock(mutex_);
  return peerIsOurs_;
}

std::string CTelnetSession::PeerSignature() const {
  std::lock_guard lock(mutex_);
  return peerSignature_;
}

// A client sends COM-port commands, so it needs our side enabled; a server receives them, so it
// needs the peer's side enabled.
bool CTelnetSession::EnabledLocked() const {
  return role_ == ETelnetRole::kClient ? options_.Enabled(CTelnetOptions::Side::kUs, kOptionComPort)
                                       : options_.Enabled(CTelnetOptions::Side::kHim, kOptionComPort);
}

// Everything learned from the peer is cleared. flags_ and pendingBreak_ are kept, so a break seen
// before a client connects still goes out once the option is on.
void CTelnetSession::ResetLocked() {
  parser_.Reset();
  options_.Reset();
  pending_.fill(0);
  peerSignature_.clear();
  peerIsOurs_ = false;
  breakOn_ = false;
  peerSuspended_ = false;
  applicationLeft_ = false;
  purgeDue_ = false;
  lineStateMask_ = 0;
  modemStateMask_ = 0xFF;
  lastModemStatus_ = -1;
  peerModemState_ = -1;
  told_.fill(std::nullopt);
}

void CTelnetSession::Reset() {
  std::lock_guard lock(mutex_);
  ResetLocked();
}

// Resetting first means a session restarted for a new peer carries nothing over from the last one.
bool CTelnetSession::Start() {
  std::lock_guard lock(mutex_);
  ResetLocked();
  using Side = CTelnetOptions::Side;
  const std::pair<Side, uint8_t> offers[] = {{Side::kUs, kOptionBinary},
                                             {Side::kHim, kOptionBinary},
                                             {Side::kUs, kOptionComPort},
                                             {Side::kHim, kOptionComPort}};
  // Binary mode goes in both directions first, then the COM-port option in both. The first failed
  // write ends the loop, so the later offers are never requested.
  for (const auto& [side, option] : offers) {
    // The option table returns no command when none needs to go out for this side and option.
    const auto command = options_.Request(side, option, true);
    if (command && !Write(EncodeNegotiation(*command, option))) return false;
  }
  return true;
}

void CTelnetSession::Receive(std::span<const uint8_t> bytes) {
  // The parser calls back into the OnTelnet handlers under this same lock, which is why the Locked
  // helpers can run from those handlers.
  std::lock_guard lock(mutex_);
  parser_.Feed(bytes, *this);
}

bool CTelnetSession::SendData(std::span<const uint8_t> data) {
  // Empty data never reaches the link and counts as success.
  if (data.empty()) return true;
  return Write(EncodeData(data));
}

void CTelnetSession::SuspendPeer() {
  std::lock_guard lock(mutex_);
  if (peerSuspended_ || !EnabledLocked()) return;
  // The flag is set only when the write succeeded, so a suspend that failed is tried again on the
  // next call.
  peerSuspended_ = Reply(kFlowControlSuspend, std::span<const uint8_t>());
}

void CTelnetSession::ResumePeer() {
  std::lock_guard lock(mutex_);
  // The flag clears even while the option is off; the resume itself is only written while the
  // option is on.
  if (!peerSuspended_) return;
  peerSuspended_ = false;
  if (EnabledLocked()) Reply(kFlowControlResume, std::span<const uint8_t>());
}

bool CTelnetSession::Write(const std::vector<uint8_t>& message) { return link_.WriteMessage(message); }

uint8_t CTelnetSession::Own(uint8_t code) const {
  // A server's codes are shifted by kServerOffset, and a client's are sent unchanged.
  return role_ == ETelnetRole::kClient ? code : static_cast<uint8_t>(code + kServerOffset);
}

bool CTelnetSession::Request(uint8_t code, std::span<const uint8_t> value) {
  // The answer to a client's request carries the server's form of the code, and the answer to a
  // server's request carries the client's form. The count is kept under the code that will arrive.
  const uint8_t answer = role_ == ETelnetRole::kClient ? static_cast<uint8_t>(code + kServerOffset) : code;
  if (!Write(EncodeComPort(Own(code), value))) return false;
  // The count grows only after a successful write and stops at kMaxPending. A 33rd unanswered
  // request still leaves 32.
  pending_[answer] = static_cast<uint8_t>(std::min<int>(pending_[answer] + 1, kMaxPending));
  return true;
}

bool CTelnetSession::RequestBaud(uint32_t baud) {
  // The rate is split most significant byte first. For example, 115200 (0x0001C200) goes out as 00
  // 01 C2 00.
  const uint8_t value[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                            static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
  return Request(kSetBaudRate, value);
}

bool CTelnetSession::Reply(uint8_t code, std::span<const uint8_t> value) {
  // A reply expects no answer, so unlike Request it counts nothing in pending_.
  return Write(EncodeComPort(Own(code), value));
}

// ---- Negotiation ---------------------------------------------------------------------------

void CTelnetSession::OnTelnetData(std::span<const uint8_t> data) { port_.WriteData(data); }

void CTelnetSession::OnTelnetNegotiation(uint8_t command, uint8_t option) {
  // Comparing the enabled state before and after the negotiation finds the moment the option comes
  // on or goes off.
  const bool was = EnabledLocked();
  const CTelnetOptions::Outcome out = options_.Receive(command, option);
  // Our negotiation reply is written before OnEnabled runs, so it reaches the peer ahead of the
  // signature and settings.
  if (out.reply) Write(EncodeNegotiation(*out.reply, option));
  const bool now = EnabledLocked();
  if (!was && now) {
    OnEnabled();
  } else if (was && !now) {
    // Once the option is off, answers to requests sent earlier are no longer expected.
    pending_.fill(0);
  }
}

void CTelnetSession::OnEnabled() {
  // Each step returns at the first failed write, which leaves any pending break held for a later
  // enable.
  if (role_ == ETelnetRole::kClient) {
    const std::string_view text(kOwnSignature);
    const std::span<const uint8_t> signature(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!Reply(kSignature, signature) || !Reply(kSignature, std::span<const uint8_t>())) return;  // announce, then ask
    // The client asks the server to report breaks only, and every modem line. Both requests are
    // counted as awaiting answers.
    if (!Request(kSetLineStateMask, kLineStateBreak) || !Request(kSetModemStateMask, 0xFF)) return;
    if (!SendPortSettingsLocked()) return;
  } else {
    if (flags_.paired) {
      // A paired server reports its full modem state when the option comes on, even if no line has
      // changed.
      if (const auto status = port_.GetModemStatus()) NotifyModemStateLocked(*status, true);
    }
    // The option came on again for a client already known as ours: it hears the settings anew.
    if (peerIsOurs_ && !SendVirtualSettingsLocked()) return;
  }
  // A break that OnBreak held back while the option was off goes out now, after the settings.
  if (pendingBreak_) {
    pendingBreak_ = false;
    SendBreakLocked();
  }
}

// ---- Senders -------------------------------------------------------------------------------

bool CTelnetSession::SendVirtualSettingsLocked() {
  // A real port's settings never travel, and a virtual port's travel only while its application
  // holds it open. Having nothing to send counts as success.
  if (!flags_.paired || port_.IsReal() || !port_.IsHeldOpen()) return true;
  // Baud rate goes first, then framing, then flow control. The first failed write stops the rest.
  return SendBaudRateLocked(port_.GetBaudRate()) && SendLineControlLocked(port_.GetLineControl()) &&
         SendFlowControlLocked(port_.GetHandFlow());
}

bool CTelnetSession::SendPortSettingsLocked() {
  if (!SendVirtualSettingsLocked()) return false;
  // Only the client sends its lines here; a server reports them through NOTIFY-MODEMSTATE in
  // OnEnabled.
  if (role_ == ETelnetRole::kClient && flags_.paired) {
    if (const auto status = port_.GetModemStatus()) return SendModemLinesLocked(*status, true);
  }
  return true;
}

// A baud rate of 0 is not sent and counts as success.
bool CTelnetSession::SendBaudRateLocked(uint32_t baud) { return baud == 0 || RequestBaud(baud); }

bool CTelnetSession::SendLineControlLocked(const CTelnetLineControl& lc) {
  // Out-of-range driver values are skipped. Parity 0..4 goes out as 1..5, and a word length
  // outside 5..8 is skipped.
  if (lc.stopBits <= 2 && !Request(kSetStopSize, StopBitsToWire(lc.stopBits))) return false;
  if (lc.parity <= 4 && !Request(kSetParity, static_cast<uint8_t>(lc.parity + 1))) return false;
  if (lc.wordLength >= 5 && lc.wordLength <= 8 && !Request(kSetDataSize, lc.wordLength)) return false;
  return true;
}

bool CTelnetSession::SendFlowControlLocked(const CTelnetHandFlow& hf) {
  bool sent = false;
  // For example, flowReplace 0x43 with controlHandShake 0x01 fails both hardware tests and sends
  // XON/XOFF only. With no bits set at all, FLOW-NONE is sent.
  if ((hf.controlHandShake & kHsCts) && (hf.flowReplace & kFrRtsHandshake)) {
    if (!Request(kSetControl, kControlFlowHardware)) return false;
    sent = true;
  } else if ((hf.controlHandShake & kHsDtrHandshake) && (hf.controlHandShake & kHsDsr)) {
    if (!Request(kSetControl, kControlInboundHardware)) return false;
    sent = true;
  }
  if (hf.flowReplace & (kFrAutoTx | kFrAutoRx)) {
    if (!Request(kSetControl, kControlFlowXonXoff)) return false;
    sent = true;
  }
  return sent || Request(kSetControl, kControlFlowNone);
}

bool CTelnetSession::SendModemLinesLocked(uint8_t status, bool all) {
  // On a full send, or when no status was sent before, every line counts as changed. Otherwise
  // only the bits that differ from the last status count.
  const uint8_t changed =
      all || lastModemStatus_ < 0 ? kModemLines : static_cast<uint8_t>((status ^ lastModemStatus_) & kModemLines);
  // The status is recorded before anything is sent, so after a failed write those lines count as
  // already told.
  lastModemStatus_ = status;
  struct Pair {
    uint8_t bit, on, off;
    bool oursOnly;
  };
  // This port's input lines are sent as the peer's outputs (CTS as RTS, DSR as DTR). The DCD and
  // RING pairs are our own and go only to a peer of ours.
  static constexpr Pair kPairs[] = {{kMsCts, kControlRtsOn, kControlRtsOff, false},
                                    {kMsDsr, kControlDtrOn, kControlDtrOff, false},
                                    {kMsDcd, kControlDcdOn, kControlDcdOff, true},
                                    {kMsRing, kControlRingOn, kControlRingOff, true}};
  for (const Pair& p : kPairs) {
    if (!(changed & p.bit) || (p.oursOnly && !peerIsOurs_)) continue;
    if (!Request(kSetControl, (status & p.bit) ? p.on : p.off)) return false;
  }
  return true;
}

bool CTelnetSession::NotifyModemStateLocked(uint8_t status, bool force) {
  // On the first report, old equals status, so no delta bits are set.
  const uint8_t old = lastModemStatus_ < 0 ? status : static_cast<uint8_t>(lastModemStatus_);
  lastModemStatus_ = status;
  const uint8_t changed = (status ^ old) & kModemLines;
  uint8_t deltas = 0;
  if (changed & kMsCts) deltas |= kModemDeltaCts;
  if (changed & kMsDsr) deltas |= kModemDeltaDsr;
  // A ring delta is reported only when RING falls from on to off.
  if ((old & kMsRing) && !(status & kMsRing)) deltas |= kModemRingEnded;
  if (changed & kMsDcd) deltas |= kModemDeltaDcd;
  const uint8_t state = static_cast<uint8_t>((status & kModemLines) | deltas);
  // Unless forced, a report goes out only when a changed line or a delta falls inside the client's
  // modem-state mask.
  if (!force && !(changed & modemStateMask_) && !(deltas & modemStateMask_)) return true;
  return Reply(kNotifyModemState, static_cast<uint8_t>(state & modemStateMask_));
}

bool CTelnetSession::SendBreakLocked() {
  // For a client on a real port, a break is a single event, so break-on is followed at once by
  // break-off. A virtual port waits for OnBreakOff.
  if (role_ == ETelnetRole::kClient) {
    if (!Request(kSetControl, kControlBreakOn)) return false;
    return !port_.IsReal() || Request(kSetControl, kControlBreakOff);
  }
  // The line-state mask is 0 after a reset, so a server reports no break until the client's
  // SET-LINESTATE-MASK asks for breaks.
  if (!(lineStateMask_ & kLineStateBreak)) return true;
  return Reply(kNotifyLineState, kLineStateBreak);
}

void CTelnetSession::OnBreak() {
  std::lock_guard lock(mutex_);
  if (!EnabledLocked()) {
    // The break is kept and OnEnabled sends it once the option comes on.
    pendingBreak_ = true;
    return;
  }
  pendingBreak_ = false;
  SendBreakLocked();
}

void CTelnetSession::OnBreakOff() {
  std::lock_guard lock(mutex_);
  // Only a client forwards the end of a break; a server's NOTIFY-LINESTATE has no message for it.
  if (EnabledLocked() && role_ == ETelnetRole::kClient) Request(kSetControl, kControlBreakOff);
}

void CTelnetSession::OnModemStatus(uint8_t status) {
  std::lock_guard lock(mutex_);
  if (!EnabledLocked() || !flags_.paired) return;
  if (role_ == ETelnetRole::kClient) {
    SendModemLinesLocked(status, false);
  } else {
    NotifyModemStateLocked(status, false);
  }
}

namespace {
// The output flow control can hold bytes back at the far device: XON/XOFF or the CTS handshake.
bool HoldsOutput(const CTelnetHandFlow& hf) {
  // Output is counted as held by XON/XOFF on the send side, or by the CTS handshake together with
  // RTS handshake.
  return (hf.flowReplace & kFrAutoTx) != 0 ||
         ((hf.controlHandShake & kHsCts) && (hf.flowReplace & kFrRtsHandshake));
}
}  // namespace

// The flag is overwritten on each close, so only the application that closed last counts.
void CTelnetSession::OnApplicationClosed() {
  std::lock_guard lock(mutex_);
  // Only an application whose flow control could have held its bytes leaves any that wait.
  applicationLeft_ = EnabledLocked() && HoldsOutput(port_.GetHandFlow());
}

void CTelnetSession::OnApplicationOpened() {
  std::lock_guard lock(mutex_);
  // Each open consumes applicationLeft_. A purge becomes due only for a paired client.
  purgeDue_ = std::exchange(applicationLeft_, false) && flags_.paired &&
              role_ == ETelnetRole::kClient;
}

// A virtual port's settings go to a server always, and to a client only when it is one of ours.
void CTelnetSession::OnBaudRateChanged(uint32_t baud) {
  std::lock_guard lock(mutex_);
  // A client always forwards a virtual port's settings; a server forwards them only to a peer of
  // ours.
  if (EnabledLocked() && flags_.paired && (role_ == ETelnetRole::kClient || peerIsOurs_)) {
    SendBaudRateLocked(baud);
  }
}

void CTelnetSession::OnLineControlChanged(const CTelnetLineControl& lc) {
  std::lock_guard lock(mutex_);
  if (EnabledLocked() && flags_.paired && (role_ == ETelnetRole::kClient || peerIsOurs_)) {
    SendLineControlLocked(lc);
  }
}

void CTelnetSession::OnHandFlowChanged(const CTelnetHandFlow& hf) {
  std::lock_guard lock(mutex_);
  if (EnabledLocked() && flags_.paired && (role_ == ETelnetRole::kClient || peerIsOurs_)) {
    // The new application's first flow setting lets go what the last one's held at the server:
    // dropped there first, as a server drops an ended session's bytes at such a change. Bytes
    // that were moving are not held back by a purge at any other open.
    if (std::exchange(purgeDue_, false) && !HoldsOutput(hf)) Request(kPurgeData, kPurgeTransmit);
    SendFlowControlLocked(hf);
  }
}

// ---- Received COM-port messages ------------------------------------------------------------

void CTelnetSession::OnTelnetSubnegotiation(uint8_t option, std::span<const uint8_t> payload) {
  // Other options' subnegotiations are dropped; so is the option's while it is refused.
  if (option != kOptionComPort || payload.empty()) return;
  // A subnegotiation that arrives before agreement is used as the agreement itself, and the
  // payload is handled right after OnEnabled.
  if (!EnabledLocked()) {
    // A peer that took our offer as the answer to its own request sends no WILL or DO of its
    // own but starts using the option: that is its agreement.
    const auto side = role_ == ETelnetRole::kClient ? CTelnetOptions::Side::kUs : CTelnetOptions::Side::kHim;
    // If the option table does not accept use as agreement, the payload is dropped.
    if (!options_.AgreeByUse(side, kOptionComPort)) return;
    OnEnabled();
  }
  HandleComPort(payload);
}

void CTelnetSession::HandleComPort(std::span<const uint8_t> payload) {
  // The caller has ruled out an empty payload, so the first byte is always there.
  const uint8_t code = payload[0];
  const std::span<const uint8_t> value = payload.subspan(1);
  // Each side receives the other side's range only.
  uint8_t base = 0;
  if (role_ == ETelnetRole::kClient) {
    // A client takes only codes in the range kServerOffset..kServerOffset+kLastCode and strips the
    // offset. A server takes codes 0..kLastCode unchanged.
    if (code < kServerOffset || code > kServerOffset + kLastCode) return;
    base = static_cast<uint8_t>(code - kServerOffset);
  } else {
    if (code > kLastCode) return;
    base = code;
  }
  // pending_ is indexed by the received code, the same code Request counted. SIGNATURE is never
  // counted down, because OnEnabled sends it with Reply.
  const bool answer = pending_[code] > 0;
  if (answer && base != kSignature) --pending_[code];
  // A client takes unasked-for settings and controls only from a server of ours.
  const bool request = !answer && (role_ == ETelnetRole::kServer || peerIsOurs_);

  switch (base) {
    case kSignature:
      HandleSignature(value);
      return;
    case kSetBaudRate:
    case kSetDataSize:
    case kSetParity:
    case kSetStopSize:
      // A client drops a settings message from a standard server that it did not ask for, without
      // changing anything or replying.
      if (answer || request) HandleSettings(base, value, answer);
      return;
    case kSetControl:
      if ((answer || request) && value.size() == 1) HandleControl(value[0], answer);
      return;
    case kNotifyLineState:
      if (role_ == ETelnetRole::kClient && value.size() == 1 && (value[0] & kLineStateBreak)) {
        // A reported break is replayed on this port as a short pulse, on and then off.
        port_.SetBreak(true);
        port_.SetBreak(false);
      }
      return;
    case kNotifyModemState:
      if (role_ == ETelnetRole::kClient) {
        if (value.size() == 1) HandleModemNotify(value[0]);
      } else if (value.size() <= 1) {  // a poll
        const auto status = port_.GetModemStatus();
        // A port with no modem status is reported with every line off.
        NotifyModemStateLocked(status ? *status : 0, true);
      }
      return;
    case kSetLineStateMask:
    case kSetModemStateMask:
      if (role_ == ETelnetRole::kServer && !answer && value.size() == 1) {
        (base == kSetLineStateMask ? lineStateMask_ : modemStateMask_) = value[0];
        // The server stores the mask and echoes the new value back.
        Reply(base, value[0]);
      }
      return;
    case kPurgeData:
      if (role_ == ETelnetRole::kServer && !answer && value.size() == 1 && value[0] >= kPurgeReceive &&
          value[0] <= kPurgeBoth) {
        // Receive, transmit or both map to the two purge flags. For example, the transmit value
        // purges only the transmit side.
        port_.Purge(value[0] != kPurgeTransmit, value[0] != kPurgeReceive);
        Reply(kPurgeData, value[0]);
      }
      return;
    default:  // flow suspend and resume: the data path does not pause here
      return;
  }
}

// The peer's settings reach the port only on a real port with dynamic control; otherwise they are
// answered but not applied.
bool CTelnetSession::ApplyingAllowed() const { return flags_.dynamic && port_.IsReal(); }

void CTelnetSession::HandleSettings(uint8_t code, std::span<const uint8_t> value, bool answer) {
  if (code == kSetBaudRate) {
    if (value.size() != 4) return;
    const uint32_t baud = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                          (uint32_t{value[2]} << 8) | value[3];
    // A baud rate of 0 changes nothing but is still answered with the current rate.
    if (baud != 0 && ApplyingAllowed()) port_.SetBaudRate(baud);
    if (!answer) AnswerSetting(kSetBaudRate);
    return;
  }
  // A settings message of the wrong length gets no answer at all.
  if (value.size() != 1) return;
  const uint8_t v = value[0];
  // Starting from the current framing means only the one requested field changes.
  CTelnetLineControl lc = port_.GetLineControl();
  bool valid = false;
  if (code == kSetDataSize && v >= 5 && v <= 8) {
    lc.wordLength = v;
    valid = true;
  } else if (code == kSetParity && v >= 1 && v <= 5) {
    lc.parity = static_cast<uint8_t>(v - 1);
    valid = true;
  } else if (code == kSetStopSize && v >= 1 && v <= 3) {
    // The inverse of StopBitsToWire: wire 1 gives 0, wire 2 gives 2, and wire 3 gives 1. Index 0
    // is never read because v is at least 1.
    static constexpr uint8_t kFromWire[4] = {0, 0, 2, 1};
    lc.stopBits = kFromWire[v];
    valid = true;
  }
  // An invalid value leaves the port unchanged, but a request is still answered with the current
  // value.
  if (valid && ApplyingAllowed()) port_.SetLineControl(lc);
  if (!answer) AnswerSetting(code);
}

uint32_t CTelnetSession::SettingValue(uint8_t code) {
  if (code == kSetBaudRate) return port_.GetBaudRate();
  const CTelnetLineControl now = port_.GetLineControl();
  if (code == kSetDataSize) return now.wordLength;
  // A driver parity outside 0..4 is reported as wire value 1.
  if (code == kSetParity) return now.parity <= 4 ? now.parity + 1u : 1u;
  return StopBitsToWire(now.stopBits);
}

bool CTelnetSession::AnswerSetting(uint8_t code) {
  const uint32_t value = SettingValue(code);
  // told_ is indexed by the code's offset from SET-BAUDRATE. The loop in ConfirmSettings relies on
  // the four codes being consecutive.
  told_[code - kSetBaudRate] = value;
  // The baud rate needs the four-byte form; the other three settings fit in one byte.
  if (code == kSetBaudRate) return Write(EncodeComPortBaud(Own(code), value));
  return Reply(code, static_cast<uint8_t>(value));
}

void CTelnetSession::ConfirmSettings() {
  std::lock_guard lock(mutex_);
  // A client of ours would take an answer it did not ask for as a request of ours, and answer it.
  // A virtual port's settings are its application's: a peer does not set them.
  if (role_ != ETelnetRole::kServer || peerIsOurs_ || !EnabledLocked() || !port_.IsReal()) return;
  // Only settings the peer was told before are checked again. The first failed write stops the
  // loop.
  for (uint8_t code = kSetBaudRate; code <= kSetStopSize; ++code) {
    const std::optional<uint32_t>& told = told_[code - kSetBaudRate];
    if (told && *told != SettingValue(code) && !AnswerSetting(code)) return;
  }
}

uint8_t CTelnetSession::OutboundFlow() {
  const CTelnetHandFlow hf = port_.GetHandFlow();
  // Hardware flow is reported only when CTS handshake and RTS handshake are both set; XON/XOFF is
  // reported from AutoTx.
  if ((hf.controlHandShake & kHsCts) && (hf.flowReplace & kFrRtsHandshake)) return kControlFlowHardware;
  if (hf.flowReplace & kFrAutoTx) return kControlFlowXonXoff;
  return kControlFlowNone;
}

uint8_t CTelnetSession::InboundFlow() {
  const CTelnetHandFlow hf = port_.GetHandFlow();
  // The RTS handshake bit marks inbound hardware flow and AutoRx marks inbound XON/XOFF; these
  // match the bits HandleControl sets below.
  if (hf.flowReplace & kFrRtsHandshake) return kControlInboundHardware;
  if (hf.flowReplace & kFrAutoRx) return kControlInboundXonXoff;
  return kControlInboundNone;
}

void CTelnetSession::HandleControl(uint8_t value, bool answer) {
  // Flow settings are applied from requests and answers alike.
  if (value >= kControlFlowNone && value <= kControlFlowHardware && ApplyingAllowed()) {
    CTelnetHandFlow hf = port_.GetHandFlow();
    hf.controlHandShake = value == kControlFlowHardware ? kHsHardware : kHsDtrOn;
    hf.flowReplace = value == kControlFlowNone ? kFrRtsOn : value == kControlFlowXonXoff ? kFrXonXoff : kFrRtsHandshake;
    port_.SetHandFlow(hf);
  } else if (value >= kControlInboundNone && value <= kControlInboundHardware && ApplyingAllowed()) {
    CTelnetHandFlow hf = port_.GetHandFlow();
    // The three inbound bits are cleared first, so that exactly one inbound mode is set
    // afterwards.
    hf.flowReplace &= ~(kFrAutoRx | kFrRtsOn | kFrRtsHandshake);
    if (value == kControlInboundHardware) {
      hf.flowReplace |= kFrRtsHandshake;
    } else {
      hf.flowReplace |= kFrRtsOn;
      if (value == kControlInboundXonXoff) hf.flowReplace |= kFrAutoRx;
    }
    port_.SetHandFlow(hf);
  }
  if (answer) return;  // the line and break actions below are for requests only

  // By default the reply echoes the request. This includes line requests that the flags refused.
  uint8_t reply = value;
  switch (value) {
    case kControlQueryFlow:
    case kControlFlowNone:
    case kControlFlowXonXoff:
    case kControlFlowHardware:
    case kControlFlowDcd:
    case kControlFlowDtr:
    case kControlFlowDsr:
      // The reply carries the flow mode in force after any change above. A mode that was not
      // applied is answered with the current one instead, including the DCD, DTR and DSR modes.
      reply = OutboundFlow();
      break;
    case kControlQueryInbound:
    case kControlInboundNone:
    case kControlInboundXonXoff:
    case kControlInboundHardware:
      reply = InboundFlow();
      break;
    case kControlQueryBreak:
      reply = breakOn_ ? kControlBreakOn : kControlBreakOff;
      break;
    case kControlBreakOn:
    case kControlBreakOff:
      // On a closed port the break state stays as it was, but the request is still echoed.
      if (port_.IsOpen()) {
        breakOn_ = value == kControlBreakOn;
        port_.SetBreak(breakOn_);
      }
      break;
    case kControlQueryDtr:
      reply = port_.GetLine(ETelnetLine::kDtr) ? kControlDtrOn : kControlDtrOff;
      break;
    case kControlQueryRts:
      reply = port_.GetLine(ETelnetLine::kRts) ? kControlRtsOn : kControlRtsOff;
      break;
    case kControlDtrOn:
    case kControlDtrOff:
      if (flags_.peerDtr) port_.SetLine(ETelnetLine::kDtr, value == kControlDtrOn);
      break;
    case kControlRtsOn:
    case kControlRtsOff:
      if (flags_.peerRts) port_.SetLine(ETelnetLine::kRts, value == kControlRtsOn);
      break;
    case kControlDcdOn:
    case kControlDcdOff:
      if (flags_.peerDcd) port_.SetLine(ETelnetLine::kDcd, value == kControlDcdOn);
      break;
    case kControlRingOn:
    case kControlRingOff:
      port_.SetLine(ETelnetLine::kRing, value == kControlRingOn);
      break;
    default:  // 20 and above 24: no meaning here, no reply
      return;
  }
  // Every case that reaches this point replies once; the default case returned before it.
  Reply(kSetControl, reply);
}

void CTelnetSession::HandleSignature(std::span<const uint8_t> text) {
  // An empty value means the peer is asking for our signature.
  if (text.empty()) {  // the peer asks for ours
    const std::string_view ours(kOwnSignature);
    Reply(kSignature, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ours.data()), ours.size()));
    return;
  }
  const bool wasOurs = peerIsOurs_;
  peerSignature_.assign(text.begin(), text.end());
  const size_t prefix = std::strlen(kOwnSignaturePrefix);
  // The peer counts as ours only if its signature starts with the prefix; a shorter text does not
  // match.
  peerIsOurs_ = peerSignature_.compare(0, prefix, kOwnSignaturePrefix) == 0;
  // A server of a virtual port now tells a client of ours its application's settings.
  if (!wasOurs && peerIsOurs_ && role_ == ETelnetRole::kServer) SendVirtualSettingsLocked();
}

void CTelnetSession::HandleModemNotify(uint8_t state) {
  // The first notify applies every line; after that, only the lines that changed since the last
  // notify.
  const uint8_t changed =
      peerModemState_ < 0 ? kModemLines : static_cast<uint8_t>((state ^ peerModemState_) & kModemLines);
  peerModemState_ = state & kModemLines;
  // Each incoming line is driven onto this port's output only where the flags allow it. RING is
  // always applied.
  if ((changed & kMsCts) && flags_.peerRts) port_.SetLine(ETelnetLine::kRts, state & kMsCts);
  if ((changed & kMsDsr) && flags_.peerDtr) port_.SetLine(ETelnetLine::kDtr, state & kMsDsr);
  if ((changed & kMsDcd) && flags_.peerDcd) port_.SetLine(ETelnetLine::kDcd, state & kMsDcd);
  if (changed & kMsRing) port_.SetLine(ETelnetLine::kRing, state & kMsRing);
}
