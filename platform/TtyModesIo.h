// TtyModesIo: reading and changing a tty's modes through termios2, for the serial devices here.
#pragma once

#include <functional>

#include "platform/Result.h"
#include "platform/SerialTermios.h"

namespace Platform {

// Reads the modes of the tty open on fd (TCGETS2). A failure names TCGETS2 and leaves m as it was.
Result ReadTtyModes(int fd, TtyModes& m);

// Reads the modes of the tty open on fd, lets `change` edit them, and writes them back (TCSETS2);
// the control characters stay as they are. A failing `change` is returned and nothing is written.
Result ChangeTtyModes(int fd, const std::function<Result(TtyModes&)>& change);

// As ChangeTtyModes, and a read then returns as soon as one byte is there (VMIN 1, VTIME 0): the
// step that makes a freshly opened tty raw.
Result MakeTtyRaw(int fd, const std::function<Result(TtyModes&)>& change);

}  // namespace Platform
