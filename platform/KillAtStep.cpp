// KillAtStep: counts the calls and sends SIGKILL to this process at the chosen one.
#include "platform/KillAtStep.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace Platform {

std::function<void()> KillAtStep(std::optional<uint32_t> step) {
  if (!step) return {};
  auto calls = std::make_shared<std::atomic<uint32_t>>(0);
  return [calls, at = *step] {
    if (calls->fetch_add(1) + 1 != at) return;
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();  // SIGKILL cannot be held off: this wait ends with the process
  };
}

}  // namespace Platform
