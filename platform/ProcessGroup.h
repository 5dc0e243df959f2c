// CProcessGroup: a program started as a child in a session and process group of its own, so that
// it and every process it starts in the group end together, whichever way the starter goes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace Platform {

// The group's leader gets SIGTERM from the system when the thread that started it ends (also when
// this process is killed outright), so it never outlives its starter for long. End() asks the
// whole group to end with SIGTERM and kills what still runs after a grace period; the destructor
// ends a started group. Thread-compatible: one thread starts, asks and ends it.
class CProcessGroup {
 public:
  // How long End() waits unless told otherwise.
  static constexpr std::chrono::milliseconds kEndGrace{3000};

  CProcessGroup() = default;
  ~CProcessGroup();
  CProcessGroup(const CProcessGroup&) = delete;
  CProcessGroup& operator=(const CProcessGroup&) = delete;

  // Starts `argv` (a bare argv[0] is looked up as FindProgram does) with stdin on /dev/null and
  // stdout and stderr on /dev/null or, with `outputPath`, on that file (created 0600 or emptied),
  // no signal blocked and SIGPIPE at its default. Fails when it is started already, or when the
  // program cannot be found, the output file opened or the program executed (the exec error is
  // reported).
  Result Start(const std::vector<std::string>& argv, const std::string& outputPath = {});

  // The leader's process id (also the group's id); -1 before Start.
  int Pid() const { return pid_; }
  // True while the leader runs (one that ended is not reaped before End, so its id stays this
  // group's).
  bool Running() const;
  // Sends SIGTERM to every process of the group, waits until none is left, at most `grace`, then
  // sends SIGKILL to what is left and reaps the leader. Nothing once the group ended.
  void End(std::chrono::milliseconds grace = kEndGrace);

 private:
  int pid_ = -1;
  bool ended_ = false;
};

}  // namespace Platform
