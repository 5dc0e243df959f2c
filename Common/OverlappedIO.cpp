// Common::COverlappedIO: an eventfd that is signalled when a transfer completes.
#include "Common/OverlappedIO.h"

#include "Common/RunTimeException.h"
#include "platform/FileIo.h"

namespace Common {

COverlappedIO::COverlappedIO() : COverlappedIO(&Platform::CreateEventFd) {}

COverlappedIO::COverlappedIO(Platform::EventFdHandle (*create)()) {
  const Platform::EventFdHandle handle = create();
  if (handle.fd < 0) {
    const int32_t error = handle.result.error();
    ThrowRunTime(RunTimeCode::kEventCreation, error, ThrowSite::kOverlappedIO, {}, error);
  }
  fd_ = handle.fd;
}

COverlappedIO::~COverlappedIO() { Platform::CloseFd(fd_); }

bool COverlappedIO::Wait(uint32_t milliseconds) {
  return Platform::WaitEventFd(fd_, milliseconds == kInfinite ? -1 : static_cast<int64_t>(milliseconds));
}

void COverlappedIO::Signal() { (void)Platform::SignalEventFd(fd_); }

void COverlappedIO::Reset() { Platform::ResetEventFd(fd_); }

}  // namespace Common
