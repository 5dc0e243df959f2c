// TtyModesIo: the one place that copies TtyModes in and out of the kernel's struct termios2.
// Kernel termbits only: never <termios.h> here.
#include "platform/TtyModesIo.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace Platform {
namespace {

// Copies only the four flag words and the two speeds. The other termios2 fields (c_line, c_cc)
// never reach TtyModes.
TtyModes ToModes(const termios2& t) {
  return TtyModes{t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, t.c_ispeed, t.c_ospeed};
}

// Writes back only the fields ToModes took, so the rest of t keeps what TCGETS2 read.
void FromModes(const TtyModes& m, termios2& t) {
  t.c_iflag = m.iflag;
  t.c_oflag = m.oflag;
  t.c_cflag = m.cflag;
  t.c_lflag = m.lflag;
  t.c_ispeed = m.ispeed;
  t.c_ospeed = m.ospeed;
}

// Reads the current termios2, lets change edit the flags and speeds, and writes back the same
// struct, so the control characters go back as read. A failing change returns before anything is
// written.
Result Change(int fd, const std::function<Result(TtyModes&)>& change, bool byteReads) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return Result::FromErrno(errno, "TCGETS2");
  TtyModes m = ToModes(t);
  if (Result r = change(m); !r) return r;
  FromModes(m, t);
  // With VMIN 1 and VTIME 0, a read returns as soon as one byte is there instead of waiting for a
  // count or a timer.
  if (byteReads) {
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  }
  if (::ioctl(fd, TCSETS2, &t) != 0) return Result::FromErrno(errno, "TCSETS2");
  return Result::Ok();
}

}  // namespace

Result ReadTtyModes(int fd, TtyModes& m) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return Result::FromErrno(errno, "TCGETS2");
  m = ToModes(t);
  return Result::Ok();
}

Result ChangeTtyModes(int fd, const std::function<Result(TtyModes&)>& change) {
  return Change(fd, change, false);
}

Result MakeTtyRaw(int fd, const std::function<Result(TtyModes&)>& change) {
  return Change(fd, change, true);
}

}  // namespace Platform
