// The stop signals (SIGINT, SIGTERM and SIGHUP, a closed terminal) taken on one thread, and SIGPIPE
// ignored.
#pragma once

namespace Platform {

// Ignores SIGPIPE and blocks the stop signals in the calling thread, so that every thread made
// afterwards inherits the block and the signals wait for WaitForStopSignal. Call from the main
// thread before any other thread exists.
void PrepareStopSignals();

// Waits until a stop signal arrives (they must be blocked, see PrepareStopSignals) and returns
// its number. Only one thread waits.
int WaitForStopSignal();

// Sends SIGTERM to this process, so that a thread waiting in WaitForStopSignal returns.
void RaiseStopSignal();

}  // namespace Platform
