// Preloaded into pvx_serv by black-box tests (LD_PRELOAD): closing a tty descriptor takes a while
// before the descriptor is closed, as the last close of a serial port does while its driver still
// sends what it holds (up to its closing wait). The delay is PVX_TEST_TTY_CLOSE_MS milliseconds,
// 3000 when unset. Other descriptors close at once.
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long DelayMs(void) {
  const char* text = getenv("PVX_TEST_TTY_CLOSE_MS");
  return text != NULL && text[0] != '\0' ? strtol(text, NULL, 10) : 3000;
}

int close(int fd) {
  const int saved = errno;
  const int tty = isatty(fd);
  errno = saved;
  const long ms = tty ? DelayMs() : 0;
  if (ms > 0) {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    // A signal does not cut the close short.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
    }
    errno = saved;
  }
  return (int)syscall(SYS_close, fd);
}
