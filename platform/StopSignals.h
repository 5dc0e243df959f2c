// The stop signals (SIGINT, SIGTERM and SIGHUP, a closed terminal) taken on one thread, and SIGPIPE
// ignored; or, for the console tool, the stop signals ending the process at once.
#pragma once

#include <string_view>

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

// For a program that has nothing to finish when it is stopped (the console tool): ignores SIGPIPE,
// and a stop signal ends the process at once, whatever call it waits in, as the signal's default
// action does (the parent sees it ended by that signal), after writing the stop note, if one is
// set, to the standard error. A stop signal ignored when the program starts (nohup, a script's
// "cmd &") stays ignored. Call from the main thread before any other thread exists.
void EndOnStopSignals();

// The line written when a stop signal ends the process (EndOnStopSignals): what was cut short.
// Empty clears it. Longer than 1024 bytes is cut. Set from one thread only.
void SetStopNote(std::string_view note);

}  // namespace Platform
