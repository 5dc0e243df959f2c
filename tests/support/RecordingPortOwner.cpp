// RecordingPortOwner: a port owner for tests that writes down every event and reads the data.
#include "RecordingPortOwner.h"

#include <algorithm>

#include "engine/port/ComPort.h"

namespace PvxTest {

// Replaced under the mutex, so a handler running on another thread copies either the old or the
// new function, never a half-assigned one.
void RecordingPortOwner::SetReact(React react) {
  std::lock_guard<std::mutex> lock(mutex_);
  react_ = std::move(react);
}

// The event is appended and the callback copied under the lock, then the lock is dropped before
// notifying and calling it, so the callback can call Events, SetReact or port actions that raise
// further events without deadlocking on this non-recursive mutex; the copy also stays valid if
// SetReact replaces it meanwhile.
void RecordingPortOwner::Record(CComPort& port, const std::string& event) {
  React react;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    react = react_;
  }
  changed_.notify_all();
  if (react) react(port, event);
}

// The buffer is sized to the announced count and then cut to what Read really returned. The bytes
// are stored before the "data" event is recorded, so a test woken by WaitEvent("data") already
// finds them in Data().
void RecordingPortOwner::OnPortData(CComPort& port, size_t count) {
  std::string bytes(count, '\0');
  const size_t n = port.Read(reinterpret_cast<uint8_t*>(bytes.data()), count);
  bytes.resize(n);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_ += bytes;
  }
  Record(port, "data");
}

void RecordingPortOwner::OnBreak(CComPort& port) { Record(port, "break"); }
void RecordingPortOwner::OnCtsChanged(CComPort& port, bool on) {
  Record(port, on ? "cts:1" : "cts:0");
}
void RecordingPortOwner::OnDsrChanged(CComPort& port, bool on) {
  Record(port, on ? "dsr:1" : "dsr:0");
}
void RecordingPortOwner::OnDcdChanged(CComPort& port, bool on) {
  Record(port, on ? "dcd:1" : "dcd:0");
}
void RecordingPortOwner::OnRingChanged(CComPort& port, bool on) {
  Record(port, on ? "ring:1" : "ring:0");
}
void RecordingPortOwner::OnPortOpened(CComPort& port, bool opened) {
  Record(port, opened ? "opened:1" : "opened:0");
}
void RecordingPortOwner::OnPortLost(CComPort& port) { Record(port, "lost"); }
void RecordingPortOwner::OnVirtualPortCreated(CComPort& port) { Record(port, "created"); }
void RecordingPortOwner::OnPortWriteRoom(CComPort& port) { Record(port, "room"); }
void RecordingPortOwner::OnRequestsApplied(CComPort& port) { Record(port, "applied"); }
// uint8_t values promote to int in std::to_string, so digits are written, not characters; e.g.
// stop 0, parity 2, data 8 gives "line:0,2,8".
void RecordingPortOwner::OnLineControlChanged(CComPort& port, uint8_t stopBits, uint8_t parity,
                                              uint8_t dataBits) {
  Record(port, "line:" + std::to_string(stopBits) + "," + std::to_string(parity) + "," +
                   std::to_string(dataBits));
}
// The XON and XOFF limits are ignored; only handshake and flow replace appear in the event.
void RecordingPortOwner::OnHandFlowChanged(CComPort& port, uint32_t controlHandShake,
                                           uint32_t flowReplace, int32_t, int32_t) {
  Record(port, "handflow:" + std::to_string(controlHandShake) + "," + std::to_string(flowReplace));
}
void RecordingPortOwner::OnBaudRateChanged(CComPort& port, uint32_t baud) {
  Record(port, "baud:" + std::to_string(baud));
}

// Returns a copy, so callers iterate without holding the lock.
std::vector<std::string> RecordingPortOwner::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::string RecordingPortOwner::Data() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

// Counts over the whole history, so events seen before the call count too; e.g. times 2 for "lost"
// is met once two losses were ever recorded. Returns false when the limit passes first.
bool RecordingPortOwner::WaitEvent(const std::string& event, int times,
                                   std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::count(events_.begin(), events_.end(), event) >= times;
  });
}

// data_ only grows, so `size` is the total number of bytes received since creation.
bool RecordingPortOwner::WaitData(size_t size, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return data_.size() >= size; });
}

}  // namespace PvxTest
