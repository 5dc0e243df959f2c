// ChildProcess: a test peer program run from a fixed argument list, its output in a log file,
// ended by its process id when the test is done; plus a port probe and small file helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestPeers {

// The full path of a program found in PATH, /usr/sbin or /sbin; empty when it is not installed.
std::string FindProgram(const std::string& name);

// Writes text to path with the given mode; returns path.
std::string WriteFile(const std::string& path, const std::string& text, unsigned mode = 0600);

// Starts argv[0] (a full path) with argv, stdin from /dev/null and stdout and stderr appended to
// logPath; no shell. The destructor sends SIGTERM to that process id and reaps it (SIGKILL after
// 5 s).
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& logPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Started() const { return pid_ > 0; }
  // True while the process has not exited.
  bool Running();
  // Waits up to timeoutMs for the process to exit; true when it exited with status 0.
  bool WaitExit(int timeoutMs);

 private:
  int pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// Waits until something accepts TCP connections on 127.0.0.1:port, for at most timeoutMs, giving
// up early when child has exited. True when it did.
bool WaitForListener(uint16_t port, ChildProcess& child, int timeoutMs);

// sshd started by root refuses to run without its privilege-separation folder /run/sshd (which
// the package's service makes at boot); makes it (empty, 0755) when running as root.
void PrepareSshdPrivsepDir();

// The text of a file (empty when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace TestPeers
