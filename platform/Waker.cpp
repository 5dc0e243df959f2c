// Waker: eventfd set and cleared.
#include "platform/Waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace Platform {

// A failed eventfd leaves fd_ at -1, which every method checks before touching it.
Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

void Waker::Wake() {
  if (fd_ >= 0) {
    const uint64_t one = 1;
    // The result is ignored: EAGAIN means the counter is at its maximum, so the descriptor is
    // readable already.
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof(one));
  }
}

void Waker::Clear() {
  if (fd_ >= 0) {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof(value));
  }
}

}  // namespace Platform
