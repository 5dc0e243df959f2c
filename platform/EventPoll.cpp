// EventPoll over epoll(7).
#include "platform/EventPoll.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace Platform {
namespace {

// Returns the errno itself rather than -1, so callers get the reason directly; EBADF stands for
// "no instance".
int Control(int epoll, int op, int fd, uint64_t key, uint32_t events) {
  if (epoll < 0) return EBADF;
  epoll_event event{};
  event.events = events;
  // The key rides in data.u64 and comes back unchanged from epoll_wait, which is how Wait reports
  // the caller's key.
  event.data.u64 = key;
  return epoll_ctl(epoll, op, fd, &event) == 0 ? 0 : errno;
}

}  // namespace

EventPoll::EventPoll() : fd_(epoll_create1(EPOLL_CLOEXEC)) {
  if (fd_ < 0) error_ = errno;
}

EventPoll::~EventPoll() {
  if (fd_ >= 0) close(fd_);
}

int EventPoll::Add(int fd, uint64_t key, bool once) {
  // Add watches for input only; with once, EPOLLONESHOT disables the descriptor after one report
  // until Rearm.
  return Control(fd_, EPOLL_CTL_ADD, fd, key, EPOLLIN | (once ? EPOLLONESHOT : 0u));
}

int EventPoll::Rearm(int fd, uint64_t key) {
  return Control(fd_, EPOLL_CTL_MOD, fd, key, EPOLLIN | EPOLLONESHOT);
}

int EventPoll::Watch(int fd, uint64_t key, bool read, bool write) {
  return Control(fd_, EPOLL_CTL_ADD, fd, key, (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u));
}

int EventPoll::Change(int fd, uint64_t key, bool read, bool write) {
  return Control(fd_, EPOLL_CTL_MOD, fd, key, (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u));
}

// EPOLL_CTL_DEL ignores the event argument, so the key and events given are meaningless here.
int EventPoll::Remove(int fd) { return Control(fd_, EPOLL_CTL_DEL, fd, 0, 0); }

int EventPoll::Wait(std::span<Event> events, int timeoutMs) {
  if (fd_ < 0) return -EBADF;
  epoll_event ready[64];
  // At most the smaller of the span and the 64-entry buffer. An empty span gives 0, which
  // epoll_wait rejects with EINVAL, returned as -EINVAL.
  const int most = static_cast<int>(std::min<size_t>(events.size(), std::size(ready)));
  const int n = epoll_wait(fd_, ready, most, timeoutMs);
  // An interruption by a signal returns 0, so callers treat it like a time-out.
  if (n < 0) return errno == EINTR ? 0 : -errno;
  for (int i = 0; i < n; ++i) {
    const uint32_t r = ready[i].events;
    // failed merges EPOLLERR and EPOLLHUP. A hung-up descriptor may report failed together with
    // readable when input is still left.
    events[static_cast<size_t>(i)] =
        Event{ready[i].data.u64, (r & EPOLLIN) != 0, (r & EPOLLOUT) != 0, (r & (EPOLLERR | EPOLLHUP)) != 0};
  }
  return n;
}

}  // namespace Platform
