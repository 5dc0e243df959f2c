// Common::COverlappedIO: the completion event of one read or write, waited on with a time limit.
#pragma once

#include <cstdint>

#include "Common/RefCounter.h"
#include "platform/WakeEvent.h"

namespace Common {

// A manual-reset event that starts unsignalled; held through Common::Ptr. The party doing the I/O
// calls Signal when the transfer has completed; the party waiting calls Wait. Signal, Reset and Wait
// may be called from any thread. Subclasses may change how a wait is spent (e.g. serving a UI loop).
class COverlappedIO : public CRefCounter {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  // Creates the event. Failure throws CRunTimeException code 11 with the system error.
  COverlappedIO();
  ~COverlappedIO() override;
  COverlappedIO(const COverlappedIO&) = delete;
  COverlappedIO& operator=(const COverlappedIO&) = delete;

  // True when the event is signalled within `milliseconds` (kInfinite: no limit); 0 only looks.
  virtual bool Wait(uint32_t milliseconds);

  void Signal();
  void Reset();
  // The event's descriptor, readable while signalled (for callers that poll it with others).
  int EventFd() const { return event_.Fd(); }

 protected:
  // Makes the event with `create` in place of the system call (tests inject failures this way).
  explicit COverlappedIO(Platform::WakeEvent::Maker create);

 private:
  Platform::WakeEvent event_;
};

}  // namespace Common
