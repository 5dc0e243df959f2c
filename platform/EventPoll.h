// EventPoll: one epoll instance, on which a single thread waits for many descriptors at once.
#pragma once

#include <cstdint>
#include <span>

namespace Platform {

// Descriptors are watched for input (Add) or for what the caller asks at each time (Watch, Change),
// each under a key of the caller's that every report of it gives back. A descriptor added with
// `once` is reported once and then left alone until Rearm (EPOLLONESHOT); otherwise it is
// reported at every wait while it is ready (level-triggered). A hang-up or an error is reported
// whatever is asked for.
//
// Thread-safe as epoll is: Add, Rearm and Remove may run on any thread while another waits, and
// take effect in that wait. The caller keeps a descriptor open while it is watched and removes it
// before closing it, so that no number the system has given out again is ever touched here.
class EventPoll {
 public:
  // Makes the instance (close-on-exec); Valid() false and Error() the errno when it cannot.
  EventPoll();
  ~EventPoll();
  EventPoll(const EventPoll&) = delete;
  EventPoll& operator=(const EventPoll&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Error() const { return error_; }

  // 0, or the errno (EBADF without an instance).
  int Add(int fd, uint64_t key, bool once);
  int Rearm(int fd, uint64_t key);
  // Watches fd for input when read, for room to write when write (neither: hang-ups and errors
  // alone); Change asks a watched descriptor for something else.
  int Watch(int fd, uint64_t key, bool read, bool write);
  int Change(int fd, uint64_t key, bool read, bool write);
  int Remove(int fd);

  struct Event {
    uint64_t key = 0;
    bool readable = false;  // input waits (for a listening socket: a connection to accept)
    bool writable = false;  // a write may make progress
    bool failed = false;    // an error or hang-up on the descriptor
  };
  // Waits up to timeoutMs (-1: without a time-out) and fills events with the descriptors that are
  // ready, at most events.size() (and 64). Returns how many, 0 on a time-out or an interruption by
  // a signal, or -errno.
  int Wait(std::span<Event> events, int timeoutMs);

 private:
  int error_ = 0;
  const int fd_;
};

}  // namespace Platform
