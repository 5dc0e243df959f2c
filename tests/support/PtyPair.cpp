// PtyPair: a pseudo-terminal whose slave stands in for a real serial port in tests.
#include "PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

namespace PvxTest {

// openpty writes the slave's path into name; on failure master_ stays -1 and Ok() is false.
PtyPair::PtyPair() {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  // The master is made non-blocking so Write and Read can bound their waits with poll, and
  // close-on-exec so children do not inherit it except where Stty duplicates it on purpose.
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
  ::close(slave);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  master_ = master;
  slave_ = name;
}

PtyPair::~PtyPair() { CloseMaster(); }

// The old link is removed first so symlink does not fail on an existing name; only links actually
// made are recorded, so CloseMaster touches nothing else.
bool PtyPair::Link(const std::string& dir, const std::string& name) const {
  const std::string link = dir + "/" + name;
  ::unlink(link.c_str());
  if (::symlink(slave_.c_str(), link.c_str()) != 0) return false;
  links_.push_back(link);
  return true;
}

bool PtyPair::Write(const std::string& bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{master_, POLLOUT, 0};
      // Waits at most 5 s for room in the pty buffer; a timeout or poll error fails the whole
      // write.
      if (::poll(&p, 1, 5000) <= 0) return false;
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string PtyPair::Read(size_t count, int timeoutMs) const {
  std::string out;
  while (out.size() < count) {
    pollfd p{master_, POLLIN, 0};
    // timeoutMs bounds each wait for a byte, not the whole read.
    if (::poll(&p, 1, timeoutMs) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      break;  // EIO: no slave is open
    }
  }
  return out;
}

// stty's stdin becomes the master (dup2 gives the copy no close-on-exec), so its tcgetattr reports
// the line settings; its stdout goes to the pipe, and the environment is empty.
std::string PtyPair::Stty() const {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, master_, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char arg0[] = "stty";
  char arg1[] = "-a";
  char* argv[] = {arg0, arg1, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "stty", &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  // When the spawn failed there is no child to wait for and the result stays empty.
  if (rc == 0) {
    char buf[1024];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Output from a run that ended by signal or with a non-zero status is discarded, giving an
    // empty string.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text.clear();
  }
  ::close(out[0]);
  return text;
}

void PtyPair::CloseMaster() {
  for (const std::string& link : links_) {
    char target[4096];
    // readlink does not terminate the buffer, so the target is built from n; a link is removed
    // only while it still points at this slave, leaving one that was repointed elsewhere.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave_) ::unlink(link.c_str());
  }
  // Clearing the list and resetting master_ makes the destructor's later call a no-op.
  links_.clear();
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

}  // namespace PvxTest
