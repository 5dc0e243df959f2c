// ChildProcess: posix_spawn, SIGTERM by pid, waitpid; port probes; file helpers.
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Outgoing.h"
#include "platform/Poll.h"
#include "platform/WakeEvent.h"

// The spawned program inherits this process's environment through the global environ, which is
// passed to posix_spawn below.
extern char** environ;

namespace TestPeers {

// Searches the directories of PATH first and then the fixed fallback directories, so an entry in
// PATH wins. Empty entries, such as the first one when PATH is unset, are skipped rather than
// taken as the current directory. Example: with PATH=/opt/bin and name sshd, it tries
// /opt/bin/sshd, then /usr/sbin/sshd, then /sbin/sshd, and so on.
std::string FindProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    const std::string path = dir + "/" + name;
    if (!dir.empty() && access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return {};
}

std::string WriteFile(const std::string& path, const std::string& text, unsigned mode) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << text;
  }
  // The mode is set after writing, so it also replaces the mode of a file that already existed.
  // Opening the stream alone would not change that mode.
  chmod(path.c_str(), mode);
  return path;
}

// The char* array points into argv's strings, which outlive the posix_spawn call. The trailing
// null ends the list, as the exec family requires.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logPath) {
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in order: fd 0 becomes /dev/null, then fd 1 becomes the log
  // (created 0600, opened for append so earlier text is kept), then fd 2 becomes a copy of fd 1.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // args[0] is used as a path and is not searched in PATH. When the spawn fails, pid_ stays -1, so
  // Started() and Running() report false and the destructor does nothing.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Checks without blocking. Once waitpid has reported the exit, the status is kept and reaped_
// stops any later waitpid on that pid.
bool ChildProcess::Running() {
  if (pid_ <= 0 || reaped_) {
    return false;
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = status;
    return false;
  }
  return true;
}

ChildProcess::~ChildProcess() {
  if (!Running()) {
    return;
  }
  // Sends SIGTERM first, then checks every 10 ms for up to 5 s. Poll on a local WakeEvent that is
  // never signalled acts only as a short sleep.
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  Platform::WakeEvent never;
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    Platform::PollItem item{never.Fd(), true, false};
    Platform::Poll(std::span(&item, 1), 10);
  }
  // The process is still alive after the grace period. SIGKILL cannot be caught, so the blocking
  // waitpid returns and the process is reaped.
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Returns false on timeout as well as on a nonzero exit or death by signal, because status_ is
// only set once Running() reaps the process.
bool ChildProcess::WaitExit(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Platform::WakeEvent never;
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    Platform::PollItem item{never.Fd(), true, false};
    Platform::Poll(std::span(&item, 1), 10);
  }
  return reaped_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

void PrepareSshdPrivsepDir() {
  // Non-root runs skip this step. If the folder already exists, mkdir's failure is ignored.
  if (geteuid() == 0) {
    mkdir("/run/sshd", 0755);
  }
}

bool WaitForListener(uint16_t port, ChildProcess& child, int timeoutMs) {
  // The address is resolved once. If resolving fails, the loop is never entered and the result is
  // false.
  const std::optional<Platform::SocketAddress> to =
      Platform::ResolveAddress("127.0.0.1", port, 1, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Platform::WakeEvent never;
  while (to && child.Running() && std::chrono::steady_clock::now() < deadline) {
    // Only whether a socket came back matters here. The loop also stops as soon as the child has
    // exited.
    if (Platform::ConnectTcpWithin(*to, 1000, -1).socket) {
      return true;
    }
    // Not listening yet: probe again shortly (the program gives no other sign of readiness).
    Platform::PollItem item{never.Fd(), true, false};
    Platform::Poll(std::span(&item, 1), 20);
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  // When the file cannot be opened, rdbuf() yields nothing to copy, the stream records an error
  // and the returned text is empty.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace TestPeers
