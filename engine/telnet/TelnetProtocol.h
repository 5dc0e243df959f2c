// CTelnetProtocol: what the Telnet client and server add alike to their raw protocol: a Telnet
// session between the socket and the serial port, its flags, and the port events it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "connections/ConnectionSettings.h"
#include "engine/port/ComPort.h"
#include "engine/telnet/TelnetComPort.h"
#include "engine/telnet/TelnetLink.h"
#include "engine/telnet/TelnetSession.h"

// Base is the raw protocol (CRawClient or CRawServer) whose sockets carry the session. The session
// writes every message through WriteMessage, which the concrete protocol gives for its socket; it
// reads the port's settings and lines through GetComPort and writes received data with
// WriteToPort. Port events reach the session on the port's threads; the session serialises them
// with its own lock. While the port's write queue is full the peer is asked to hold its data
// (OnPortFull, OnPortRoom), and its socket is read on up to kReadAhead bytes past the queue's
// limit, so that the commands it sends behind the data (a purge of the transmit buffer, a query)
// are carried out at once while the device is stopped.
template <typename Base>
class CTelnetProtocol : public Base, private ITelnetLink {
 public:
  // Each port event goes to the peer behind the port bytes read before it: what packet forming
  // still holds of them is sent first (FlushBuffered takes the transfer lock; the port calls
  // these holding none of the protocol's locks, docs/THREADS.md).
  void OnBreak(CComPort&) override {
    this->FlushBuffered();
    session_.OnBreak();
  }
  void OnBreakOff(CComPort&) override {
    this->FlushBuffered();
    session_.OnBreakOff();
  }
  void OnCtsChanged(CComPort& port, bool) override { ModemLinesChanged(port); }
  void OnDsrChanged(CComPort& port, bool) override { ModemLinesChanged(port); }
  void OnDcdChanged(CComPort& port, bool) override { ModemLinesChanged(port); }
  void OnRingChanged(CComPort& port, bool) override { ModemLinesChanged(port); }
  void OnLineControlChanged(CComPort&, uint8_t stopBits, uint8_t parity, uint8_t dataBits) override {
    this->FlushBuffered();
    session_.OnLineControlChanged(CTelnetLineControl{stopBits, parity, dataBits});
  }
  void OnHandFlowChanged(CComPort&, uint32_t controlHandShake, uint32_t flowReplace,
                         int32_t xonLimit, int32_t xoffLimit) override {
    this->FlushBuffered();
    session_.OnHandFlowChanged(CTelnetHandFlow{controlHandShake, flowReplace, xonLimit, xoffLimit});
  }
  void OnBaudRateChanged(CComPort&, uint32_t baud) override {
    this->FlushBuffered();
    session_.OnBaudRateChanged(baud);
  }
  // What the peer asked for is in force now, as far as the device took it: the peer hears the
  // values it did not take.
  void OnRequestsApplied(CComPort&) override { session_.ConfirmSettings(); }
  void OnPortOpened(CComPort& port, bool opened) override {
    Base::OnPortOpened(port, opened);
    if (port.IsVirtual()) {
      // The application that left: its bytes go to the peer ahead of the purge.
      this->FlushBuffered();
      if (opened) {
        session_.OnApplicationOpened();
      } else {
        session_.OnApplicationClosed();
      }
    }
    if (opened) session_.ConfirmSettings();
  }

  // The session, for status and tests.
  const CTelnetSession& Session() const { return session_; }

  // Bytes from the peer read past the port's full write queue, and queued behind it: more than
  // a peer has on its way when it hears FLOWCONTROL-SUSPEND. So the port holds at most its
  // queue's limit, this, and one read (CComPort::kWriteQueueLimit + 1 MiB + kReadChunk).
  static constexpr size_t kReadAhead = size_t{1} << 20;

 protected:
  size_t ReadAhead() const override { return kReadAhead; }
  void OnPortFull() override { session_.SuspendPeer(); }
  void OnPortRoom() override { session_.ResumePeer(); }

  // `args` go to the raw protocol's constructor.
  template <typename... Args>
  explicit CTelnetProtocol(ETelnetRole role, Args&&... args)
      : Base(std::forward<Args>(args)...),
        port_([this] { return this->GetComPort(); },
              [this](const uint8_t* data, size_t length) { this->WriteToPort(data, length); }),
        session_(role, port_, *this) {}

  // Takes the Telnet flags (dynamic control, paired lines, the peer's line levels) of the settings,
  // once the port has taken its own: new COM settings of the connection replace what a peer asked
  // for (also what waited behind its data), and a client told otherwise hears the values in force.
  void ApplyTelnetFlags(const CConnectionSettings& settings) {
    CTelnetFlags flags;
    flags.dynamic = settings.telnetDynamic;
    flags.paired = settings.telnetPaired;
    flags.peerDtr = settings.telnetLines.dtr;
    flags.peerRts = settings.telnetLines.rts;
    flags.peerDcd = settings.telnetLines.dcd;
    session_.SetFlags(flags);
    session_.ConfirmSettings();
  }

 private:
  // The modem status bits the port shows now go to the peer.
  void ModemLinesChanged(CComPort& port) {
    if (const auto status = port.GetModemStatus()) {
      this->FlushBuffered();
      session_.OnModemStatus(static_cast<uint8_t>(*status & 0xF0));
    }
  }

  CTelnetComPort port_;

 protected:
  CTelnetSession session_;
};
