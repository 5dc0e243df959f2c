// A manual-reset event on an eventfd: signalled until reset, waited on with poll().
#pragma once

#include <cstdint>

#include "platform/Result.h"

namespace Platform {

// The outcome of CreateEventFd: the descriptor, or -1 and the reason.
struct EventFdHandle {
  int fd = -1;
  Result result;
};

// A new non-blocking, close-on-exec eventfd that starts unsignalled.
EventFdHandle CreateEventFd();

// Signals the event; it stays signalled until ResetEventFd. Safe from any thread.
Result SignalEventFd(int fd);

// Makes the event unsignalled again.
void ResetEventFd(int fd);

// Waits until the event is signalled or `timeoutMs` pass (negative: no limit); true when signalled.
// The wait does not reset the event. Interrupted polls are resumed with the time that is left.
bool WaitEventFd(int fd, int64_t timeoutMs);

}  // namespace Platform
