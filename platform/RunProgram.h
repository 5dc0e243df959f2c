// RunProgram: runs another program from a fixed argument list (never through a shell) and waits
// for it, keeping a bounded part of what it printed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace Platform {

struct SProgramRun {
  Result result;         // a failure only when the program could not be run or waited for
  int exitCode = -1;     // the exit status; -1 when it did not exit normally
  std::string output;    // stdout and stderr together, at most kMaxProgramOutput bytes
};

inline constexpr size_t kMaxProgramOutput = 64 * 1024;

// argv[0] is looked up in PATH when it holds no '/'. stdin is /dev/null. A program still running
// after `wait` is killed (SIGKILL) and the run fails with ETIMEDOUT. Any thread.
SProgramRun RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds wait);

// Starts `argv` detached from the caller: a new session, stdin on /dev/null, stdout and stderr on
// /dev/null or, with `outputPath`, on that file (created 0600 or emptied), never a child of the
// caller (nothing to reap). A bare argv[0] is looked up as FindProgram does. Returns its process
// id; fails when it cannot be started (also when the program is not found, the output file cannot
// be opened or the program cannot be executed: the exec error is reported).
struct SDetachedStart {
  Result result;
  int pid = -1;
};
SDetachedStart StartDetached(const std::vector<std::string>& argv,
                             const std::string& outputPath = {});

// The program file a command name stands for: a name holding '/' as it is, when that file is an
// executable regular file; a bare name looked up in the folders of `searchPath` (none: the PATH
// variable, or "/usr/local/bin:/usr/bin:/bin" when PATH is unset), first match wins. Entries that
// are empty or relative are passed over, so the current folder never supplies a program. None
// when nothing matches. Any thread.
std::optional<std::string> FindProgram(const std::string& name,
                                       const std::optional<std::string>& searchPath = std::nullopt);

}  // namespace Platform
