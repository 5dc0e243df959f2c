// The stop signals (SIGINT, SIGTERM) taken on one thread, and SIGPIPE ignored.
#pragma once

namespace Platform {

// Ignores SIGPIPE and blocks SIGINT and SIGTERM in the calling thread, so that every thread made
// afterwards inherits the block and the signals wait for WaitForStopSignal. Call from the main
// thread before any other thread exists.
void PrepareStopSignals();

// Waits until SIGINT or SIGTERM arrives (they must be blocked, see PrepareStopSignals) and returns
// its number. Only one thread waits.
int WaitForStopSignal();

// Sends SIGTERM to this process, so that a thread waiting in WaitForStopSignal returns.
void RaiseStopSignal();

}  // namespace Platform
