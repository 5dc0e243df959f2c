// CTelnetComPort: the connection's serial port as the Telnet session sees it.
#pragma once

#include <atomic>
#include <functional>

#include "Common/RefCounter.h"
#include "engine/port/ComPortReal.h"
#include "engine/telnet/TelnetPort.h"

// Each call looks the port up anew (the connection may have none, or none any more); without a
// port, reads give defaults and changes do nothing. Changes (settings, lines, breaks) keep their
// place behind the data written before them: the port makes them once the device has sent that
// data (CComPortReal's Request calls). Reads give what will be in force for the data written
// next: the settings that still wait, and those asked for while a real port is still closed,
// which the port keeps for its next open; so a peer is answered with the values it will get.
// Data for the port goes through `write`. A purge of the transmit buffer empties the port's
// write queue (bytes from the peer that the device has not taken), and the changes behind them
// take effect at once; one of the receive buffer changes nothing here: the port hands what it
// reads on as soon as the network takes it.
// Threads: called under the session's lock; the levels last driven are atomics.
class CTelnetComPort : public ITelnetPort {
 public:
  using PortLookup = std::function<Common::Ptr<CComPortReal>()>;
  using DataSink = std::function<void(const uint8_t* data, size_t length)>;

  CTelnetComPort(PortLookup port, DataSink write);

  bool IsOpen() const override;
  bool IsHeldOpen() override;
  bool IsReal() const override;
  uint32_t GetBaudRate() override;
  bool SetBaudRate(uint32_t baud) override;
  CTelnetLineControl GetLineControl() override;
  bool SetLineControl(const CTelnetLineControl& lc) override;
  CTelnetHandFlow GetHandFlow() override;
  bool SetHandFlow(const CTelnetHandFlow& hf) override;
  std::optional<uint8_t> GetModemStatus() override;
  bool GetLine(ETelnetLine line) override;
  void SetLine(ETelnetLine line, bool on) override;
  void SetBreak(bool on) override;
  void Purge(bool receive, bool transmit) override;
  void WriteData(std::span<const uint8_t> data) override;

 private:
  const PortLookup port_;
  const DataSink write_;
  std::atomic<bool> dtr_{true};
  std::atomic<bool> rts_{true};
  std::atomic<bool> dcd_{false};
  std::atomic<bool> ring_{false};
};
