// The one mapping between the Windows serial values the engine keeps and the tty's termios modes.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Result.h"
#include "platform/SerialTypes.h"

namespace Platform {

// The termios2 fields the mapping touches, free of the kernel header (which clashes with
// <termios.h>); TtyDevice copies them in and out of its struct termios2.
struct TtyModes {
  uint32_t iflag = 0;
  uint32_t oflag = 0;
  uint32_t cflag = 0;
  uint32_t lflag = 0;
  uint32_t ispeed = 0;
  uint32_t ospeed = 0;
};

// Raw 8-bit mode for a port: no echo, no signals, no translation, receiver on, modem control
// lines ignored for opening and reading (CLOCAL); bytes are read as they came, without marks. For
// a device that cannot receive a break or a byte in error (a pty) this is all: its input is plain
// bytes, which the line discipline passes on whole instead of looking at each byte.
void MakeRawUnmarked(TtyModes& m);
// As MakeRawUnmarked, and breaks and bytes received in error are marked in the input (PARMRK,
// INPCK) for ParmrkDecoder.
void MakeRawMarked(TtyModes& m);
// Raw 8-bit mode for the application's side of a virtual port: as above but without marks (the
// application reads plain bytes), and with EXTPROC so that a pty in packet mode reports every
// settings change the application makes.
void MakeRawVirtual(TtyModes& m);

// Any positive rate through BOTHER; 0 is refused with EINVAL.
Result ApplyBaudRate(TtyModes& m, uint32_t baud);
// Word length 5..8, parity 0..4 (mark and space through CMSPAR), stop bits 0..2 (1.5 is CSTOPB,
// as the UART gives with 5 data bits); anything else is refused with EINVAL.
Result ApplyLineControl(TtyModes& m, const SerialLineControl& lc);
// CTS handshake or RTS handshake -> CRTSCTS; auto transmit -> IXON; auto receive -> IXOFF.
// DSR and DCD handshakes and the XON/XOFF limits have no termios form and are only kept.
void ApplyHandFlow(TtyModes& m, const SerialHandFlow& hf);

// The values a device shows before anything was set on it.
uint32_t BaudRateFromModes(const TtyModes& m);
SerialLineControl LineControlFromModes(const TtyModes& m);
SerialHandFlow HandFlowFromModes(const TtyModes& m);

// What a device kept of a change: `held` are its modes read back after `asked` was written
// (a driver may keep a part as it was without failing: a pty keeps 8 data bits and no parity).
// The line control the modes show, with the asked stop bits where they agree (1.5 and 2 are
// both CSTOPB); the handflow words asked for when the modes show all of them, else those the
// modes show with the asked XON and XOFF limits.
SerialLineControl LineControlHeld(const TtyModes& held, const SerialLineControl& asked);
SerialHandFlow HandFlowHeld(const TtyModes& held, const SerialHandFlow& asked);

// The output line levels a handflow asks for: on, off, or nullopt when the handshake drives it.
struct LineLevels {
  std::optional<bool> dtr;
  std::optional<bool> rts;
};
LineLevels LineLevelsForHandFlow(const SerialHandFlow& hf);

}  // namespace Platform
