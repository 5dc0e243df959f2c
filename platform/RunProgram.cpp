// RunProgram: fixed argument lists run with posix_spawn or a double fork, output read with a bound.
#include "platform/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// posix_spawnp needs the environment passed explicitly; passing environ gives the program this
// process's environment.
extern char** environ;

namespace Platform {
namespace {

// The pointers point into argv's strings and stay valid only while argv lives unchanged; exec
// needs the trailing null.
std::vector<char*> ArgPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Resets fd to -1, so closing twice is harmless.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Retries on EINTR and reaps the child. Gives the exit status, or -1 when the child died by a
// signal or waitpid failed.
int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SProgramRun RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
  SProgramRun run;
  if (argv.empty()) {
    run.result = Result::Fail("no program given", EINVAL);
    return run;
  }
  int fds[2];
  // Both ends close on exec. The dup2 copies on 1 and 2 do not, so the program's output is the
  // only writer left, and the read end sees EOF once those copies close.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.result = Result::FromErrno(errno, "pipe");
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // The program starts with no blocked signals and SIGPIPE at its default, whatever this process
  // set for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto args = ArgPointers(argv);
  pid_t pid = -1;
  // posix_spawnp searches PATH itself and returns its error number instead of setting errno; that
  // is why `spawned` is passed to FromErrno.
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before reading, or read would never see EOF.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    run.result = Result::FromErrno(spawned, argv[0]);
    return run;
  }
  // One deadline bounds the whole run. For example, with wait 5000 ms and 3200 ms gone, poll gets
  // 1800.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // 0 is the timeout; another poll error ends the loop without one, and the program is then only
    // waited for.
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Bytes beyond kMaxProgramOutput are still read and dropped, so the pipe keeps draining and
    // the program never blocks on it. For example, with 65000 bytes kept and 4096 read, only 536
    // are appended.
    const size_t room = kMaxProgramOutput - run.output.size();
    run.output.append(buffer, std::min(room, static_cast<size_t>(n)));
  }
  close(fds[0]);
  // After EOF without a timeout, WaitChild blocks until the program exits. A killed program gives
  // exitCode -1, and the output read so far is kept.
  if (timedOut) kill(pid, SIGKILL);
  run.exitCode = WaitChild(pid);
  if (timedOut) run.result = Result::FromErrno(ETIMEDOUT, argv[0]);
  return run;
}

SDetachedStart StartDetached(const std::vector<std::string>& given, const std::string& outputPath) {
  SDetachedStart start;
  if (given.empty() || given[0].empty()) {
    start.result = Result::Fail("no program given", EINVAL);
    return start;
  }
  std::vector<std::string> argv = given;
  // execv does no PATH search, and the lookup allocates, which the forked child must not do; so
  // the name is resolved here.
  if (argv[0].find('/') == std::string::npos) {
    const std::optional<std::string> found = FindProgram(argv[0]);
    if (!found) {
      start.result = Result::Fail(argv[0] + ": not found in PATH", ENOENT);
      return start;
    }
    argv[0] = *found;
  }
  int output = -1;
  if (!outputPath.empty()) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_TRUNC empties an existing
    // file. The descriptor closes on exec, and only its dup2 copies reach the program.
    output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (output < 0) {
      start.result = Result::FromErrno(errno, outputPath);
      return start;
    }
  }
  // Built before fork so the child needs no allocation.
  auto args = ArgPointers(argv);
  // The report pipe carries the grandchild's pid (from the middle process) and, when exec fails,
  // its errno (from the grandchild); it closes on exec.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    start.result = Result::FromErrno(errno, "pipe");
    CloseIfOpen(output);
    return start;
  }
  // Double fork: the middle process starts a new session, forks the program and exits. The program
  // is then reparented away from the caller, who has nothing to reap.
  const pid_t middle = fork();
  if (middle < 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    CloseIfOpen(output);
    start.result = Result::FromErrno(err, "fork");
    return start;
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here on.
    close(fds[0]);
    // The grandchild is in this new session but is not its leader, so opening a tty cannot give it
    // a controlling terminal.
    setsid();
    const pid_t child = fork();
    if (child < 0) _exit(1);
    if (child > 0) {
      // The first int32 on the pipe is the program's pid.
      const int32_t value = child;
      (void)!write(fds[1], &value, sizeof value);
      _exit(0);
    }
    const int null = open("/dev/null", O_RDWR);
    // If /dev/null cannot be opened, the program keeps the descriptors inherited from the caller.
    if (null >= 0) {
      dup2(null, 0);
      dup2(output >= 0 ? output : null, 1);
      dup2(output >= 0 ? output : null, 2);
      // Closed only when above 2; if it landed on 0 to 2 it is already one of the standard
      // streams.
      if (null > 2) close(null);
    }
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // On success the pipe end closes on exec, so the parent reads only the pid and then EOF.
    execv(args[0], args.data());
    // A second int32, the exec errno, marks the failure.
    const int32_t err = errno;
    (void)!write(fds[1], &err, sizeof err);
    _exit(127);
  }
  close(fds[1]);
  CloseIfOpen(output);
  int fd = fds[0];
  int32_t values[2] = {0, 0};
  size_t got = 0;
  // Reads up to 8 bytes: 4 means started, 8 means exec failed, and fewer than 4 means the middle
  // process failed before reporting (for example, its fork failed).
  while (got < sizeof values) {
    const ssize_t n = read(fd, reinterpret_cast<char*>(values) + got, sizeof values - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  CloseIfOpen(fd);
  // The middle process exits right after reporting, so this wait is short and leaves no zombie.
  WaitChild(middle);
  if (got < sizeof(int32_t)) {
    start.result = Result::Fail("the program could not be started", ECHILD);
  } else if (got >= sizeof values) {
    start.result = Result::FromErrno(values[1], argv[0]);
  } else {
    start.pid = values[0];
  }
  return start;
}

std::optional<std::string> FindProgram(const std::string& name,
                                       const std::optional<std::string>& searchPath) {
  const auto runnable = [](const std::string& file) {
    struct stat info {};
    // access() checks with the real user and group ids, not the effective ones.
    return stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(file.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos)
    return runnable(name) ? std::optional<std::string>(name) : std::nullopt;
  std::string folders;
  if (searchPath) {
    folders = *searchPath;
  } else {
    const char* path = std::getenv("PATH");
    folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  }
  // `<=` lets a trailing ':' yield a last, empty entry, which is skipped. For example,
  // "/bin::/usr/bin/" tries "/bin/name", skips "", then tries "/usr/bin/name".
  for (size_t at = 0; at <= folders.size();) {
    size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(at, end - at);
    at = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    const std::string file = folder.back() == '/' ? folder + name : folder + "/" + name;
    if (runnable(file)) return file;
  }
  return std::nullopt;
}

}  // namespace Platform
