// The one mapping between the Windows serial values the engine keeps and the tty's termios modes.
// Only the kernel's termbits are included here (never <termios.h>).
#include "platform/SerialTermios.h"

#include <asm/termbits.h>

#include <cerrno>

namespace Platform {

void MakeRawMarked(TtyModes& m) {
  m.iflag &= ~static_cast<uint32_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                    IUCLC | IMAXBEL);
  m.iflag |= PARMRK | INPCK;
  m.oflag &= ~static_cast<uint32_t>(OPOST);
  m.lflag &= ~static_cast<uint32_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  m.cflag |= CREAD | CLOCAL;
}

Result ApplyBaudRate(TtyModes& m, uint32_t baud) {
  if (baud == 0) return Result::FromErrno(EINVAL, "baud rate 0");
  m.cflag &= ~static_cast<uint32_t>(CBAUD | (CBAUD << IBSHIFT));
  m.cflag |= BOTHER | (BOTHER << IBSHIFT);
  m.ispeed = baud;
  m.ospeed = baud;
  return Result::Ok();
}

Result ApplyLineControl(TtyModes& m, const SerialLineControl& lc) {
  uint32_t size = 0;
  switch (lc.wordLength) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return Result::FromErrno(EINVAL, "word length " + std::to_string(lc.wordLength));
  }
  uint32_t parity = 0;
  switch (lc.parity) {
    case 0: break;
    case 1: parity = PARENB | PARODD; break;
    case 2: parity = PARENB; break;
    case 3: parity = PARENB | PARODD | CMSPAR; break;
    case 4: parity = PARENB | CMSPAR; break;
    default: return Result::FromErrno(EINVAL, "parity " + std::to_string(lc.parity));
  }
  if (lc.stopBits > 2) return Result::FromErrno(EINVAL, "stop bits " + std::to_string(lc.stopBits));
  m.cflag &= ~static_cast<uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  m.cflag |= size | parity | (lc.stopBits != 0 ? CSTOPB : 0u);
  return Result::Ok();
}

void ApplyHandFlow(TtyModes& m, const SerialHandFlow& hf) {
  const bool rtscts = (hf.controlHandShake & kCtsHandshake) != 0 ||
                      (hf.flowReplace & kRtsMask) == kRtsHandshake;
  if (rtscts) {
    m.cflag |= CRTSCTS;
  } else {
    m.cflag &= ~static_cast<uint32_t>(CRTSCTS);
  }
  m.iflag &= ~static_cast<uint32_t>(IXON | IXOFF | IXANY);
  if ((hf.flowReplace & kAutoTransmit) != 0) m.iflag |= IXON;
  if ((hf.flowReplace & kAutoReceive) != 0) m.iflag |= IXOFF;
}

uint32_t BaudRateFromModes(const TtyModes& m) { return m.ospeed; }

SerialLineControl LineControlFromModes(const TtyModes& m) {
  SerialLineControl lc;
  switch (m.cflag & CSIZE) {
    case CS5: lc.wordLength = 5; break;
    case CS6: lc.wordLength = 6; break;
    case CS7: lc.wordLength = 7; break;
    default: lc.wordLength = 8; break;
  }
  if ((m.cflag & PARENB) != 0) {
    const bool odd = (m.cflag & PARODD) != 0;
    if ((m.cflag & CMSPAR) != 0) {
      lc.parity = odd ? 3 : 4;
    } else {
      lc.parity = odd ? 1 : 2;
    }
  }
  if ((m.cflag & CSTOPB) != 0) lc.stopBits = lc.wordLength == 5 ? 1 : 2;
  return lc;
}

SerialHandFlow HandFlowFromModes(const TtyModes& m) {
  SerialHandFlow hf;
  hf.controlHandShake = kDtrControl;
  hf.flowReplace = kRtsControl;
  if ((m.cflag & CRTSCTS) != 0) {
    hf.controlHandShake |= kCtsHandshake;
    hf.flowReplace = kRtsHandshake;
  }
  if ((m.iflag & IXON) != 0) hf.flowReplace |= kAutoTransmit;
  if ((m.iflag & IXOFF) != 0) hf.flowReplace |= kAutoReceive;
  return hf;
}

LineLevels LineLevelsForHandFlow(const SerialHandFlow& hf) {
  LineLevels levels;
  switch (hf.controlHandShake & kDtrMask) {
    case 0: levels.dtr = false; break;
    case kDtrControl: levels.dtr = true; break;
    default: levels.dtr = true; break;  // DTR handshake: Linux has none, so DTR stays on
  }
  switch (hf.flowReplace & kRtsMask) {
    case 0: levels.rts = false; break;
    case kRtsControl: levels.rts = true; break;
    case kRtsHandshake: break;  // CRTSCTS drives RTS
    default: levels.rts = true; break;  // transmit toggle: not available, RTS stays on
  }
  return levels;
}

}  // namespace Platform
