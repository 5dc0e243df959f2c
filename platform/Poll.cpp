// Poll over poll(2).
#include "platform/Poll.h"

#include <poll.h>

#include <cerrno>
#include <vector>

namespace Platform {

int Poll(std::span<PollItem> items, int timeoutMs) {
  std::vector<pollfd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = items[i].fd;
    fds[i].events = static_cast<short>((items[i].wantRead ? POLLIN : 0) |
                                       (items[i].wantWrite ? POLLOUT : 0));
    // Results are cleared first, so a failed or interrupted poll leaves every item neither
    // readable, writable nor failed.
    items[i].readable = items[i].writable = items[i].failed = false;
  }
  const int n = poll(fds.data(), fds.size(), timeoutMs);
  if (n < 0) {
    // A signal counts as 0 ready items, the same as a time-out; callers that need a deadline
    // recompute it themselves.
    return errno == EINTR ? 0 : -errno;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const short r = fds[i].revents;
    items[i].failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    // Errors and hang-ups also count as readable, so the read that follows returns at once with
    // the error or end of file instead of blocking; each flag is set only if it was asked for.
    items[i].readable = items[i].wantRead && (r & (POLLIN | POLLERR | POLLHUP | POLLRDHUP)) != 0;
    items[i].writable = items[i].wantWrite && (r & (POLLOUT | POLLERR | POLLHUP)) != 0;
  }
  return n;
}

}  // namespace Platform
