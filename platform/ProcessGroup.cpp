// CProcessGroup: fork, a session of the child's own and the parent-death signal; the group ended
// by signals to its id.
#include "platform/ProcessGroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "platform/ProcessState.h"
#include "platform/RunProgram.h"

namespace Platform {
namespace {

// How often End() looks whether the group is gone.
constexpr std::chrono::milliseconds kEndPoll{20};

// True once `pid` (a child of this process) ended and was reaped.
bool Reaped(int pid, int flags) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, flags);
    if (got == pid) return true;
    if (got < 0 && errno == EINTR) continue;
    return got < 0;  // ECHILD: nothing left to wait for
  }
}

}  // namespace

CProcessGroup::~CProcessGroup() { End(); }

Result CProcessGroup::Start(const std::vector<std::string>& given, const std::string& outputPath) {
  if (pid_ > 0) return Result::Fail("the group is started already", EBUSY);
  if (given.empty() || given[0].empty()) return Result::Fail("no program given", EINVAL);
  std::vector<std::string> argv = given;
  if (argv[0].find('/') == std::string::npos) {
    const std::optional<std::string> found = FindProgram(argv[0]);
    if (!found) return Result::Fail(argv[0] + ": not found in PATH", ENOENT);
    argv[0] = *found;
  }
  std::vector<char*> args;
  for (std::string& word : argv) args.push_back(word.data());
  args.push_back(nullptr);
  int output = -1;
  if (!outputPath.empty()) {
    output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (output < 0) return Result::FromErrno(errno, outputPath);
  }
  // The report pipe carries the child's errno when exec fails; it closes on exec.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    if (output >= 0) ::close(output);
    return Result::FromErrno(err, "pipe");
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(fds[0]);
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);  // the starter ended before the line above
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(output >= 0 ? output : null, 1);
      ::dup2(output >= 0 ? output : null, 2);
      if (null > 2) ::close(null);
    }
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    const int32_t err = errno;
    (void)!::write(fds[1], &err, sizeof err);
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(fds[1]);
  if (output >= 0) ::close(output);
  if (child < 0) {
    ::close(fds[0]);
    return Result::FromErrno(forkError, "fork");
  }
  int32_t err = 0;
  size_t got = 0;
  while (got < sizeof err) {
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  if (got == sizeof err) {
    Reaped(child, 0);
    return Result::FromErrno(err, argv[0]);
  }
  pid_ = child;
  return Result::Ok();
}

bool CProcessGroup::Running() const { return pid_ > 0 && !ended_ && ProcessRunning(pid_); }

void CProcessGroup::End(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || ended_) return;
  ended_ = true;
  // Until the leader is reaped its id stays taken, so the signals reach this group only; after,
  // the group's id stays taken while any member is left.
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  bool reaped = false;
  for (;;) {
    if (!reaped) reaped = Reaped(pid_, WNOHANG);
    if (reaped && ::kill(-pid_, 0) != 0 && errno == ESRCH) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kEndPoll);
  }
  ::kill(-pid_, SIGKILL);
  if (!reaped) Reaped(pid_, 0);
}

}  // namespace Platform
