// SerialDevice: the interface of one open serial device (a tty, a pty, or a test fake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/Result.h"
#include "platform/SerialTypes.h"
#include "platform/WakeEvent.h"

namespace Platform {

// The outcome of one read or write.
struct SerialIo {
  size_t count = 0;     // data bytes moved (received breaks and error marks are not data)
  uint32_t breaks = 0;  // read: breaks received
  uint32_t errors = 0;  // read: kCe* bits of characters received with parity or framing errors
  bool lost = false;    // the device is gone (hang-up, EIO): close it
  // read: the far end changed its settings here, after the bytes read before this read and
  // before those read after it (count is 0); TakeChange gives it when its turn comes
  bool changed = false;
  Result result;        // a failure that is not a loss (nothing was moved)
};

// What a Wait found.
struct SerialWait {
  bool input = false;   // Read has something (data, a break or an error mark)
  bool output = false;  // Write may make progress
  bool woken = false;   // the wake event was signalled
  bool lost = false;    // the device hung up or failed
};

// One open device. Settings are kept in the Windows values: Get* return the values in force, as
// last set (or read from the device when it was opened), so texts built from them stay exact. A
// Set* fails when the device refuses the change; one it takes only in part (a driver that keeps a
// value it cannot do, as tcsetattr() allows) succeeds, and Get* then give what it kept. Opening
// remembers the device's termios and the destructor puts them back before it closes the device
// (a tty gives up its exclusive hold at once, and its close, which may wait for unsent output,
// runs on a thread of its own: see BackgroundClose.h).
// Calls may come from several threads at once (a reader, writers, the settings); the device does
// not lock: each call is one system call or works on its own state (Read's decoding state
// belongs to the one reading thread).
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Reads what is waiting without blocking; count 0 and no marks when nothing is there.
  virtual SerialIo Read(std::span<uint8_t> out) = 0;
  // Writes what the device takes without blocking (count may be 0).
  virtual SerialIo Write(std::span<const uint8_t> data) = 0;
  // Blocks until input (when wantInput), room for output (when wantOutput), a wake, a loss, or
  // timeoutMs (negative: no limit).
  virtual SerialWait Wait(const WakeEvent& wake, bool wantInput, bool wantOutput,
                          int timeoutMs) = 0;

  // Baud rate: any positive rate; 0 is refused (it would hang the line up).
  virtual Result SetBaudRate(uint32_t baud) = 0;
  virtual uint32_t GetBaudRate() const = 0;
  virtual Result SetLineControl(const SerialLineControl& lc) = 0;
  virtual SerialLineControl GetLineControl() const = 0;
  // Also drives DTR and RTS as the control words say (on, off or left to the handshake).
  virtual Result SetHandFlow(const SerialHandFlow& hf) = 0;
  virtual SerialHandFlow GetHandFlow() const = 0;

  // kMs* bits of the input lines; nullopt when the device has no modem lines (a pty).
  virtual std::optional<uint32_t> GetModemStatus() = 0;
  virtual Result SetLine(SerialLine line, bool on) = 0;
  virtual Result SetBreak(bool on) = 0;
  // Bytes the device holds for reading.
  virtual size_t InputQueue() = 0;
  // Bytes the device has taken for sending and not sent yet (0 once a drain would return): asked
  // without waiting. The base holds nothing of its own.
  virtual size_t OutputQueue() { return 0; }
  // Throws away what the device took for sending and has not sent yet (a purge of the transmit
  // buffer). The base holds nothing of its own.
  virtual void DiscardOutput() {}
  // What the device took for sending stays for the far end when it closes, and its close never
  // waits for it: a pty standing in for a port, whose other side reads it later (it shows none
  // of it in OutputQueue).
  virtual bool OutputOutlivesClose() const { return false; }
  // Events the device itself found since the last call (kSerialEv* bits); the wait thread asks
  // after every wait. Only a virtual port's device has any.
  virtual uint32_t TakeEvents() { return 0; }
  // The oldest settings change a Read reported (SerialIo::changed) and nobody took yet, as
  // kSerialEv*Set bits; from then on the Get* calls give the values it set (later changes are
  // told in their own turn). 0 when none waits. Only a virtual port's device has any.
  virtual uint32_t TakeChange() { return 0; }
};

// Events of a virtual port's device (the values of the virtual serial port's event bits).
inline constexpr uint32_t kSerialEvAppOpenChanged = 0x80000000;  // an application opened or closed it
inline constexpr uint32_t kSerialEvLineControlSet = 0x40000000;  // the application set line control
inline constexpr uint32_t kSerialEvHandFlowSet = 0x04000000;     // the application set flow control
inline constexpr uint32_t kSerialEvBaudRateSet = 0x02000000;     // the application set the baud rate

struct SerialOpen {
  std::unique_ptr<SerialDevice> device;  // set on success
  Result result;
};

// A port name is letters, digits and '_', 1 to 100 characters.
bool IsValidPortName(const std::string& name);
// The folder of real ports: $PVX_DEV_DIR, else /dev.
std::string SerialDeviceDir();
// Opens the real port `name` as <dev>/<name>: the name must be valid, and the path must lead to a
// character device that is a tty. The device is opened exclusively (TIOCEXCL and flock), without
// becoming a controlling terminal, in raw mode with breaks and errors marked; the bytes it held
// before are read as they came. A tty whose close by this process still runs is busy (EBUSY).
SerialOpen OpenSerialDevice(const std::string& name);
// Waits, on the calling thread, for the close of the real port `name` that this process still runs
// (a last close sends what the driver holds first), for at most that close's own limit, or until
// `stop` says so (see AwaitClosed: it may only read atomics). True when no close of it runs (at
// once for a name that leads to no character device). An opener calls it before it takes its
// locks, so that OpenSerialDevice afterwards finds the port free instead of busy.
bool AwaitSerialClose(const std::string& name, const std::function<bool()>& stop);

}  // namespace Platform
