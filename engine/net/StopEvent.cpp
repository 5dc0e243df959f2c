// CStopEvent: the event's checks and waits.
#include "engine/net/StopEvent.h"

bool CStopEvent::IsSignalled() const { return WaitFor(0); }

bool CStopEvent::WaitFor(int ms) const { return waker_.WaitFor(ms); }
