// Poll: waits until one of several descriptors can be read or written, or a time-out passes.
#pragma once

#include <span>

namespace Platform {

struct PollItem {
  int fd = -1;              // a negative descriptor is left out
  bool wantRead = false;
  bool wantWrite = false;
  // Results:
  bool readable = false;    // data, a peer's close, or a pending error: a read will not block
  bool writable = false;
  bool failed = false;      // an error or hang-up on the descriptor
};

// Waits up to timeoutMs (-1: without a time-out). Returns the number of ready items, 0 on a
// time-out, or -errno on failure; an interruption by a signal counts as 0 ready items.
int Poll(std::span<PollItem> items, int timeoutMs);

}  // namespace Platform
