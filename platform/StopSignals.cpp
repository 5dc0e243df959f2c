// The stop signals taken by sigwait on one thread.
#include "platform/StopSignals.h"

#include <cerrno>
#include <csignal>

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

}  // namespace Platform
