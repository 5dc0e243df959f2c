// DescriptorLimit: how many descriptors the process may hold open at once.
#pragma once

#include "platform/Result.h"

namespace Platform {

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard limit, as daemons do, so
// that many sockets and ports are not refused by the default soft limit. Nothing changes when the
// soft limit is at the hard limit already; a failure leaves the limit as it was. Call at start,
// before descriptors are handed out; any thread.
Result RaiseDescriptorLimit();

}  // namespace Platform
