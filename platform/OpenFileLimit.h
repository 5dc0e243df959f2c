// OpenFileLimit: the number of descriptors the process may hold open.
#pragma once

#include <cstdint>

#include "platform/Result.h"

namespace Platform {

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard limit, as daemons that
// hold many descriptors do: the usual soft limit of 1024 serves a few hundred virtual ports and
// listeners at most. Never lowers it. `limit` receives the soft limit in force afterwards.
Result RaiseOpenFileLimit(uint64_t* limit = nullptr);

}  // namespace Platform
