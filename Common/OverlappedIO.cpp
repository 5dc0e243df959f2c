// Common::COverlappedIO: an eventfd that is signalled when a transfer completes.
#include "Common/OverlappedIO.h"

#include "Common/RunTimeException.h"

namespace Common {

COverlappedIO::COverlappedIO() : COverlappedIO(&Platform::WakeEvent::MakeEventFd) {}

// On failure, the error of the failed creation is passed as both the system error and the last
// error of the message.
COverlappedIO::COverlappedIO(Platform::WakeEvent::Maker create) : event_(create) {
  if (!event_.Valid()) {
    const int32_t error = event_.Creation().error();
    ThrowRunTime(RunTimeCode::kEventCreation, error, ThrowSite::kOverlappedIO, {}, error);
  }
}

COverlappedIO::~COverlappedIO() = default;

bool COverlappedIO::Wait(uint32_t milliseconds) {
  // kInfinite becomes -1, meaning no limit; any other value is widened, so 0xFFFFFFFE stays a
  // positive wait.
  return event_.WaitFor(milliseconds == kInfinite ? -1 : static_cast<int64_t>(milliseconds));
}

void COverlappedIO::Signal() { event_.Signal(); }

void COverlappedIO::Reset() { event_.Reset(); }

}  // namespace Common
