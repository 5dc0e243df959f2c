// KillAtStep: a test seam that ends this process the way `kill -9` would, at a chosen step.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace Platform {

// A function to call after each step of a sequence that must survive a kill at any instant. Its
// call number `step` (from 1) sends SIGKILL to this process: no handler, destructor or buffered
// write runs, as when an administrator kills it. Empty when step is nullopt. Any thread.
std::function<void()> KillAtStep(std::optional<uint32_t> step);

}  // namespace Platform
