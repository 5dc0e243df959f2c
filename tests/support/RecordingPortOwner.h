// RecordingPortOwner: a port owner for tests that writes down every event and reads the data.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/port/ComPortOwner.h"

namespace PvxTest {

// Events read "data", "break", "cts:1", "dsr:0", "dcd:1", "ring:1", "opened:1", "opened:0",
// "lost", "created", "room" (the write queue has room again), "applied" (requests that waited for
// their bytes are in force), and for a virtual port's
// application "baud:19200", "line:<stop>,<parity>,<data>", "handflow:<handshake>,<flow replace>"
// (decimal Windows values). Data is read from the port in OnPortData and kept in Data().
class RecordingPortOwner : public CComPortOwner {
 public:
  explicit RecordingPortOwner(std::string connection = "conn") : connection_(std::move(connection)) {}

  void OnPortData(CComPort& port, size_t count) override;
  void OnBreak(CComPort& port) override;
  void OnCtsChanged(CComPort& port, bool on) override;
  void OnDsrChanged(CComPort& port, bool on) override;
  void OnDcdChanged(CComPort& port, bool on) override;
  void OnRingChanged(CComPort& port, bool on) override;
  void OnPortOpened(CComPort& port, bool opened) override;
  void OnPortLost(CComPort& port) override;
  void OnVirtualPortCreated(CComPort& port) override;
  void OnPortWriteRoom(CComPort& port) override;
  void OnRequestsApplied(CComPort& port) override;
  std::string ConnectionName() const override { return connection_; }
  void OnLineControlChanged(CComPort& port, uint8_t stopBits, uint8_t parity,
                            uint8_t dataBits) override;
  void OnHandFlowChanged(CComPort& port, uint32_t controlHandShake, uint32_t flowReplace,
                         int32_t xonLimit, int32_t xoffLimit) override;
  void OnBaudRateChanged(CComPort& port, uint32_t baud) override;

  // Runs inside a handler, after the event was written down (e.g. restart the open thread on a
  // loss, or close the port from a handler).
  using React = std::function<void(CComPort&, const std::string& event)>;
  void SetReact(React react);

  std::vector<std::string> Events() const;
  std::string Data() const;
  // Waits (bounded) until `event` was seen `times` times.
  bool WaitEvent(const std::string& event, int times = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits (bounded) until Data() holds at least `size` bytes.
  bool WaitData(size_t size, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void Record(CComPort& port, const std::string& event);

  const std::string connection_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;  // guarded by mutex_
  std::string data_;                 // guarded by mutex_
  React react_;                      // guarded by mutex_
};

}  // namespace PvxTest
