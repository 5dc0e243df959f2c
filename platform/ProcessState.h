// What the front end asks about processes: whether this one runs as root, and whether another one
// (a program it started detached) still runs.
#pragma once

namespace Platform {

// True when the effective user is root.
bool RunsAsRoot();

// True while the process `pid` exists and has not ended: a process that ended but was not reaped
// yet (a zombie) counts as ended. Read from /proc/<pid>/stat; any thread.
bool ProcessRunning(int pid);

}  // namespace Platform
