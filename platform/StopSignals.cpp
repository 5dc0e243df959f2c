// The stop signals taken by sigwait on one thread, or ending the process with a note.
#include "platform/StopSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace Platform {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The stop note: two buffers, so that the one the handler may read is never the one being
// written; `note` points at the one in force (null: none). The handler reads only the pointer and
// the buffer's bytes, both async-signal-safe.
struct SNote {
  char text[1024];
  size_t length;
};
SNote notes[2];
std::atomic<const SNote*> note{nullptr};
static_assert(std::atomic<const SNote*>::is_always_lock_free);

void EndWithNote(int signal) {
  const int saved = errno;
  if (const SNote* current = note.load()) {
    size_t done = 0;
    while (done < current->length) {
      const ssize_t n = ::write(STDERR_FILENO, current->text + done, current->length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  // The action is back to the default (SA_RESETHAND): the signal, pending while this handler
  // runs, ends the process once it returns.
  ::raise(signal);
  errno = saved;
}

}  // namespace

void PrepareStopSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
  const sigset_t set = StopSet();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) == 0) return signal;
  }
}

void RaiseStopSignal() { ::kill(::getpid(), SIGTERM); }

void EndOnStopSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action{};
  action.sa_handler = EndWithNote;
  action.sa_flags = SA_RESETHAND;
  // The other stop signals wait while one is being handled: one note, one end.
  action.sa_mask = StopSet();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal its starter ignores (nohup, a script's "cmd &") stays ignored, as a shell tool's does.
    struct sigaction current{};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void SetStopNote(std::string_view text) {
  if (text.empty()) {
    note.store(nullptr);
    return;
  }
  SNote* next = note.load() == &notes[0] ? &notes[1] : &notes[0];
  next->length = std::min(text.size(), sizeof next->text);
  std::memcpy(next->text, text.data(), next->length);
  note.store(next);
}

}  // namespace Platform
