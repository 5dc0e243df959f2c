// BackgroundClose: the last close of a serial device, which may wait long, on a thread of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace Platform {

// Closes fd on a thread of its own, so that no caller waits for it, nor holds a lock across it:
// the last close of a serial port waits until the port has sent what it still holds, up to the
// driver's closing wait (30 s by default on Linux), and a device held back by its flow control
// (CTS low, XOFF) uses all of it. The process ends only after the closes still running have ended
// (at most 30 s more), or at the deadline a stop set (EndExitWaitAt), whichever comes first; a
// close still running then is cut short by the end of the process, and the device drops what it
// held. When no thread can be made, closes on the calling thread.
void CloseInBackground(int fd);

// The longest a close of CloseInBackground is waited for when its driver does not say how long it
// may take (see AwaitClosed): the default closing wait of a serial port.
inline constexpr std::chrono::seconds kDefaultClosingWait{30};

// The process's wait at exit for the closes still running ends at `deadline` at the latest: the
// end of a stop's bound, so that the stop as a whole keeps to it. Any thread.
void EndExitWaitAt(std::chrono::steady_clock::time_point deadline);

// Whether a close made by CloseInBackground of the character device `rdev` is still running,
// after waiting up to `wait` for it to end. The kernel holds an open of a tty while its last close
// waits: an opener asks first, so that it fails as for a busy port and tries again later instead.
bool StillClosing(dev_t rdev, std::chrono::milliseconds wait);

// Waits until no close made by CloseInBackground of the character device `rdev` runs any more,
// each close for at most its own limit: the closing wait its driver told when it began (none for a
// driver that waits for nothing; kDefaultClosingWait when it tells none, or an endless one), and a
// second more for the rest of the close. `stop` ends the wait early: it is asked under the close
// table's lock, so it may only read atomics, and asked again after each WakeCloseWaiters. True
// when no such close runs any more.
bool AwaitClosed(dev_t rdev, const std::function<bool()>& stop);
// Has every AwaitClosed ask its `stop` again. Any thread.
void WakeCloseWaiters();

// For tests: what CloseInBackground runs in place of ::close (empty: ::close again). Any thread.
void SetBackgroundCloser(std::function<void(int fd)> closer);

}  // namespace Platform
