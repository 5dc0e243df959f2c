// ITelnetPort: what the Telnet side reads and sets on the connection's serial port.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// Line control in the serial driver's values.
struct CTelnetLineControl {
  uint8_t stopBits = 0;    // 0 one, 1 one and a half, 2 two
  uint8_t parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t wordLength = 8;  // 5..8
  bool operator==(const CTelnetLineControl&) const = default;
};

// Handflow in the serial driver's values (control handshake and flow replace words).
struct CTelnetHandFlow {
  uint32_t controlHandShake = 0;  // 0x01 DTR on, 0x02 DTR handshake, 0x08 CTS, 0x10 DSR handshake
  uint32_t flowReplace = 0;       // 0x01 XON/XOFF out, 0x02 XON/XOFF in, 0x40 RTS on, 0x80 RTS handshake
  int32_t xonLimit = 0;
  int32_t xoffLimit = 0;
  bool operator==(const CTelnetHandFlow&) const = default;
};

// Lines this side drives on its port. A virtual port shows DTR and RTS to its application as DSR
// and CTS; DCD and RING are driven only by a virtual port (a real one ignores them).
enum class ETelnetLine { kDtr, kRts, kDcd, kRing };

// The serial port as the Telnet side sees it. Calls come from the socket's reader thread and from
// the thread that reports port events, one at a time (the Telnet session serialises them); an
// implementation must not call back into the session from inside a call.
class ITelnetPort {
 public:
  virtual ~ITelnetPort() = default;

  virtual bool IsOpen() const = 0;
  // An application holds the port open (a real port: it is open).
  virtual bool IsHeldOpen() = 0;
  // A real port takes settings from the peer; a virtual port's settings belong to its application.
  virtual bool IsReal() const = 0;

  virtual uint32_t GetBaudRate() = 0;
  virtual bool SetBaudRate(uint32_t baud) = 0;
  virtual CTelnetLineControl GetLineControl() = 0;
  virtual bool SetLineControl(const CTelnetLineControl& lc) = 0;
  virtual CTelnetHandFlow GetHandFlow() = 0;
  virtual bool SetHandFlow(const CTelnetHandFlow& hf) = 0;

  // Input lines: CTS 0x10, DSR 0x20, RING 0x40, DCD 0x80; nothing when the port has no modem lines.
  virtual std::optional<uint8_t> GetModemStatus() = 0;
  // The level this side last drove on an output line.
  virtual bool GetLine(ETelnetLine line) = 0;
  virtual void SetLine(ETelnetLine line, bool on) = 0;
  virtual void SetBreak(bool on) = 0;
  virtual void Purge(bool receive, bool transmit) = 0;

  // Data from the peer for the port (written or cached by the port; never fails here).
  virtual void WriteData(std::span<const uint8_t> data) = 0;
};
