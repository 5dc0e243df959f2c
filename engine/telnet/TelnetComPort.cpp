// CTelnetComPort: maps the Telnet session's port calls onto the connection's CComPortReal.
#include "engine/telnet/TelnetComPort.h"

#include <utility>

CTelnetComPort::CTelnetComPort(PortLookup port, DataSink write)
    : port_(std::move(port)), write_(std::move(write)) {}

bool CTelnetComPort::IsOpen() const {
  // Each call looks the port up afresh through port_, so an absent port reads as closed, a baud
  // rate of 0, empty settings, or a refused set.
  const Common::Ptr<CComPortReal> port = port_();
  return port && port->IsOpen();
}

// Asks whether the application has the port open; false without a port.
bool CTelnetComPort::IsHeldOpen() {
  const Common::Ptr<CComPortReal> port = port_();
  return port && port->IsOpenedByApplication();
}

// A virtual port, or none, counts as not real.
bool CTelnetComPort::IsReal() const {
  const Common::Ptr<CComPortReal> port = port_();
  return port && !port->IsVirtual();
}

uint32_t CTelnetComPort::GetBaudRate() {
  const Common::Ptr<CComPortReal> port = port_();
  return port ? port->PlannedBaudRate() : 0;
}

bool CTelnetComPort::SetBaudRate(uint32_t baud) {
  const Common::Ptr<CComPortReal> port = port_();
  // A refused request returns false before the settings text is touched.
  if (!port || !port->RequestBaudRate(baud)) return false;
  port->GetSettingsText();  // the status shows the settings in force
  return true;
}

CTelnetLineControl CTelnetComPort::GetLineControl() {
  const Common::Ptr<CComPortReal> port = port_();
  const auto lc = port ? port->PlannedLineControl() : std::nullopt;
  if (!lc) return {};
  // Filled in member order, so CTelnetLineControl must keep stopBits, parity, wordLength in this
  // order.
  return CTelnetLineControl{lc->stopBits, lc->parity, lc->wordLength};
}

bool CTelnetComPort::SetLineControl(const CTelnetLineControl& lc) {
  const Common::Ptr<CComPortReal> port = port_();
  if (!port || !port->RequestLineControl(Platform::SerialLineControl{lc.stopBits, lc.parity, lc.wordLength})) {
    return false;
  }
  port->GetSettingsText();
  return true;
}

CTelnetHandFlow CTelnetComPort::GetHandFlow() {
  const Common::Ptr<CComPortReal> port = port_();
  const auto hf = port ? port->PlannedHandFlow() : std::nullopt;
  if (!hf) return {};
  // Also in member order: controlHandShake, flowReplace, xonLimit, xoffLimit.
  return CTelnetHandFlow{hf->controlHandShake, hf->flowReplace, hf->xonLimit, hf->xoffLimit};
}

bool CTelnetComPort::SetHandFlow(const CTelnetHandFlow& hf) {
  const Common::Ptr<CComPortReal> port = port_();
  if (!port || !port->RequestHandFlow(Platform::SerialHandFlow{hf.controlHandShake, hf.flowReplace,
                                                           hf.xonLimit, hf.xoffLimit})) {
    return false;
  }
  port->GetSettingsText();
  return true;
}

std::optional<uint8_t> CTelnetComPort::GetModemStatus() {
  const Common::Ptr<CComPortReal> port = port_();
  const auto status = port ? port->GetModemStatus() : std::nullopt;
  if (!status) return std::nullopt;
  // Keeps the four line bits (CTS, DSR, RI, DCD) and clears the low change bits; e.g. a status of
  // 0x3B becomes 0x30.
  return static_cast<uint8_t>(*status & 0xF0);
}

bool CTelnetComPort::GetLine(ETelnetLine line) {
  switch (line) {
    // Answers from the value SetLine last stored, without asking the port.
    case ETelnetLine::kDtr: return dtr_.load();
    case ETelnetLine::kRts: return rts_.load();
    case ETelnetLine::kDcd: return dcd_.load();
    case ETelnetLine::kRing: return ring_.load();
  }
  return false;
}

void CTelnetComPort::SetLine(ETelnetLine line, bool on) {
  const Common::Ptr<CComPortReal> port = port_();
  // Without a port the stored value is left as it was, so GetLine keeps answering the previous
  // state.
  if (!port) return;
  switch (line) {
    case ETelnetLine::kDtr:
      dtr_.store(on);
      // The stored value changes at once, while the port applies the change later through
      // RequestInOrder, in the order of the requests.
      port->RequestInOrder([on](CComPortReal& p) { p.SetDtr(on); });
      break;
    case ETelnetLine::kRts:
      rts_.store(on);
      port->RequestInOrder([on](CComPortReal& p) { p.SetRts(on); });
      break;
    case ETelnetLine::kDcd:
      dcd_.store(on);
      port->RequestInOrder([on](CComPortReal& p) { p.SetDcd(on); });
      break;
    case ETelnetLine::kRing:
      ring_.store(on);
      port->RequestInOrder([on](CComPortReal& p) { p.SetRing(on); });
      break;
  }
}

void CTelnetComPort::SetBreak(bool on) {
  if (const Common::Ptr<CComPortReal> port = port_()) {
    port->RequestInOrder([on](CComPortReal& p) { p.SetBreak(on); });
  }
}

void CTelnetComPort::Purge(bool, bool transmit) {
  // Only a transmit purge acts; a receive purge is ignored.
  if (!transmit) return;
  if (const Common::Ptr<CComPortReal> port = port_()) {
    // What an ended session left is no part of this session's buffer: thrown away first, with its
    // log line, as for a change that would let it go.
    port->DropEndedSessions();
    port->PurgeWrites();
  }
}

// Passes the bytes to the write_ sink as pointer and length.
void CTelnetComPort::WriteData(std::span<const uint8_t> data) { write_(data.data(), data.size()); }
