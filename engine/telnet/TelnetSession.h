// CTelnetSession: Telnet with the COM-port control option on one connection, between a serial
// port and a network link.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/telnet/TelnetLink.h"
#include "engine/telnet/TelnetOptions.h"
#include "engine/telnet/TelnetParser.h"
#include "engine/telnet/TelnetPort.h"

enum class ETelnetRole { kClient, kServer };

// What the connection's settings allow the Telnet side to do.
struct CTelnetFlags {
  bool dynamic = true;  // the peer may change a real port's baud rate, framing and flow control
  bool paired = true;   // local line changes and a virtual port's settings go to the peer
  bool peerDtr = true;  // the peer may set this port's DTR, RTS, DCD
  bool peerRts = true;
  bool peerDcd = true;
};

// The roles follow RFC 2217. Both sides offer binary mode and the COM-port option at the start.
// - Client: once the server has agreed to the option (DO 44), it announces its signature, asks
//   for the server's and, when paired, sends its modem lines and the settings of a virtual port
//   that an application holds open, then every change as a request. A real port's settings are
//   its own: they never travel, so a server with dynamic control keeps what it was given.
//   It maps the server's NOTIFY-MODEMSTATE onto its port (CTS->RTS, DSR->DTR, DCD, RI) and a
//   NOTIFY-LINESTATE break onto a break.
// - Server: once the client has agreed (WILL 44), it answers every request (settings, SET-CONTROL
//   incl. the queries, masks, PURGE-DATA, SIGNATURE, a modem-state poll) and, when paired,
//   reports its modem lines and breaks under the client's masks. It sends requests of its own (the
//   settings of a virtual port an application holds open, when paired) only to a client whose
//   signature shows it is one of ours.
// Our own SET-CONTROL pairs (21/22 DCD, 23/24 RING) are sent only to a peer that is one of ours;
// received, they are carried out from any peer. A request this side sent is counted by the code
// its answer carries; a message with such a code is taken as that answer, never answered, and its
// settings values are applied like a request's. Received values are range-checked: a settings
// request out of range changes nothing and is answered with the current value; a message of the
// wrong length or with an unknown code or SET-CONTROL value changes nothing and gets no reply.
// A peer that starts using the option while our offer of it awaits an answer has agreed to it.
//
// What a peer asks of the port keeps its place in the stream: the port makes a change once the
// device has sent the data before it (ITelnetPort), while the answer goes at once with the value
// that will be in force for the data the peer sends next. When the device then keeps another
// value (a pty keeps 8 data bits), or a port that opens later does, ConfirmSettings tells a
// standard client the value in force, in the form of an answer again: RFC 2217 has no other
// message for it, and pyserial's client takes an answer it did not wait for as the value that
// holds.
//
// The two directions never wait for each other: SendData (port data for the peer) takes no lock of
// the session, so the port's thread never waits behind the reader; and nothing the reader does
// under the lock waits for the port (port writes are queued, CComPort::Write).
//
// Threads: every other public call takes mutex_, which guards all members; calls into the port
// and the link happen under it (lock order: session, then port or link).
class CTelnetSession : private ITelnetParserHandler {
 public:
  // The text our side signs with; a peer whose signature starts with kOwnSignaturePrefix is ours.
  static constexpr const char* kOwnSignaturePrefix = "Pontivar";
  static constexpr const char* kOwnSignature = "Pontivar 6.0";
  // Unanswered requests remembered per answer code.
  static constexpr uint8_t kMaxPending = 32;

  CTelnetSession(ETelnetRole role, ITelnetPort& port, ITelnetLink& link);
  CTelnetSession(const CTelnetSession&) = delete;
  CTelnetSession& operator=(const CTelnetSession&) = delete;

  // Takes new flags. While the option is on: pairing turned on sends the current modem lines and
  // the settings a held virtual port has, as when the option came on; a real port's dynamic
  // control changed while the peer is one of ours switches the option off and on again, so the
  // peer sends its settings anew and they meet the new flag. Standard peers are left alone.
  void SetFlags(const CTelnetFlags& flags);
  CTelnetFlags Flags() const;

  // A peer connected: forgets the previous peer and offers binary mode and the COM-port option.
  // False when a write failed (the rest is not sent).
  bool Start();
  // The peer is gone: back to the state before Start.
  void Reset();

  // Bytes from the peer.
  void Receive(std::span<const uint8_t> bytes);
  // Port data for the peer, sent whole with every 255 doubled. False when the link failed. Takes
  // no lock of the session: a message of its own on the link, in any order with the others.
  bool SendData(std::span<const uint8_t> data);

  // The port cannot take the peer's data for now: while the COM-port option is on, the peer is
  // asked once to hold its data (FLOWCONTROL-SUSPEND); ResumePeer asks it to go on, when it was
  // asked to hold (FLOWCONTROL-RESUME). Past the protocol's read-ahead, TCP holds the data back
  // either way.
  void SuspendPeer();
  void ResumePeer();

  // Port events. A break seen before the option is on is sent once it is.
  void OnBreak();
  void OnBreakOff();  // the end of a break on a virtual port
  // New levels of the input lines (CTS 0x10, DSR 0x20, RING 0x40, DCD 0x80).
  void OnModemStatus(uint8_t status);
  // A virtual port's application let go of the port, and the next one opened it. A client,
  // paired, that served one that left with its output flow control on (XON/XOFF, the CTS
  // handshake) asks the server to drop what it still holds for its port (PURGE-DATA, transmit
  // buffer) once the new one's first flow setting turns that off, ahead of the setting: as a
  // server drops an ended session's held bytes at such a change, none of them reaches the device
  // in the new application's session, nor comes back to it.
  void OnApplicationClosed();
  void OnApplicationOpened();
  // A virtual port's application changed its settings.
  void OnBaudRateChanged(uint32_t baud);
  void OnLineControlChanged(const CTelnetLineControl& lc);
  void OnHandFlowChanged(const CTelnetHandFlow& hf);

  // The port may now hold other baud rate, data size, parity or stop size values than the peer was
  // last told (requests that waited for their data were put in force, or the port opened): a
  // server of a real port tells a standard client each that differs (see above). A client, or a
  // server whose client is one of ours, says nothing: our client takes such a message as a
  // request.
  void ConfirmSettings();

  // The COM-port option is on in the direction that carries this role's commands.
  bool ComPortEnabled() const;
  // The peer's signature shows it is one of ours.
  bool PeerIsOurs() const;
  std::string PeerSignature() const;

 private:
  void OnTelnetData(std::span<const uint8_t> data) override;
  void OnTelnetNegotiation(uint8_t command, uint8_t option) override;
  void OnTelnetSubnegotiation(uint8_t option, std::span<const uint8_t> payload) override;

  void ResetLocked();
  bool EnabledLocked() const;
  bool Write(const std::vector<uint8_t>& message);
  // This role's form of a code (client: c, server: c + 100).
  uint8_t Own(uint8_t code) const;
  // Sends a request and counts the answer it expects.
  bool Request(uint8_t code, std::span<const uint8_t> value);
  bool Request(uint8_t code, uint8_t value) { return Request(code, std::span<const uint8_t>(&value, 1)); }
  bool RequestBaud(uint32_t baud);
  bool Reply(uint8_t code, std::span<const uint8_t> value);
  bool Reply(uint8_t code, uint8_t value) { return Reply(code, std::span<const uint8_t>(&value, 1)); }

  void OnEnabled();
  // Pairing came on: the lines and settings the peer has not heard.
  void SendPairingLocked();
  // The option off and at once on again, in this role's direction.
  void RenegotiateLocked();
  // The settings of a virtual port an application holds open, when paired; nothing otherwise.
  bool SendVirtualSettingsLocked();
  // SendVirtualSettingsLocked, then (client, paired) every modem line.
  bool SendPortSettingsLocked();
  bool SendBaudRateLocked(uint32_t baud);
  bool SendLineControlLocked(const CTelnetLineControl& lc);
  bool SendFlowControlLocked(const CTelnetHandFlow& hf);
  bool SendModemLinesLocked(uint8_t status, bool all);
  bool SendBreakLocked();
  bool NotifyModemStateLocked(uint8_t status, bool force);

  void HandleComPort(std::span<const uint8_t> payload);
  void HandleSettings(uint8_t code, std::span<const uint8_t> value, bool answer);
  // The wire value of SET-BAUDRATE .. SET-STOPSIZE that will be in force for the next data.
  uint32_t SettingValue(uint8_t code);
  // Answers `code` with SettingValue and remembers what the peer was told.
  bool AnswerSetting(uint8_t code);
  void HandleControl(uint8_t value, bool answer);
  void HandleSignature(std::span<const uint8_t> text);
  void HandleModemNotify(uint8_t state);
  bool ApplyingAllowed() const;
  uint8_t OutboundFlow();
  uint8_t InboundFlow();

  const ETelnetRole role_;
  ITelnetPort& port_;
  ITelnetLink& link_;

  mutable std::mutex mutex_;
  CTelnetFlags flags_;                  // guarded by mutex_
  CTelnetParser parser_;                // guarded by mutex_
  CTelnetOptions options_;              // guarded by mutex_
  std::array<uint8_t, 256> pending_{};  // guarded by mutex_: unanswered requests by answer code
  std::string peerSignature_;           // guarded by mutex_
  bool peerIsOurs_ = false;             // guarded by mutex_
  bool pendingBreak_ = false;           // guarded by mutex_
  bool breakOn_ = false;                // guarded by mutex_: a break the peer set on the port
  bool peerSuspended_ = false;          // guarded by mutex_: FLOWCONTROL-SUSPEND sent, no RESUME
  bool applicationLeft_ = false;        // guarded by mutex_: an application this peer served left
                                        // with its output flow control on
  bool purgeDue_ = false;               // guarded by mutex_: its bytes go at the next flow-lift
  uint8_t lineStateMask_ = 0;           // guarded by mutex_ (server): RFC 2217 defaults
  uint8_t modemStateMask_ = 0xFF;       // guarded by mutex_ (server)
  int lastModemStatus_ = -1;            // guarded by mutex_: the input lines last reported
  int peerModemState_ = -1;             // guarded by mutex_ (client): the server's lines last applied
  // guarded by mutex_: the value of SET-BAUDRATE .. SET-STOPSIZE the peer was last told
  std::array<std::optional<uint32_t>, 4> told_{};
};
