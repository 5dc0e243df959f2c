// The one mapping between the Windows serial values the engine keeps and the tty's termios modes.
// Only the kernel's termbits are included here (never <termios.h>).
#include "platform/SerialTermios.h"

#include <asm/termbits.h>

#include <cerrno>

namespace Platform {

// Raw mode with no input translation, software flow control, parity checking, output processing,
// echo, canonical lines or signal keys. CREAD turns the receiver on, and CLOCAL makes the modem
// lines not matter for open and hang-up. CSIZE, parity bits and CRTSCTS are left to the Apply*
// functions.
void MakeRawUnmarked(TtyModes& m) {
  m.iflag &= ~static_cast<uint32_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                    IUCLC | IMAXBEL | IXON | IXOFF | IXANY | PARMRK | INPCK);
  m.oflag &= ~static_cast<uint32_t>(OPOST);
  m.lflag &= ~static_cast<uint32_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  m.cflag |= CREAD | CLOCAL;
}

// With IGNPAR, IGNBRK and BRKINT clear, PARMRK makes termios prefix each break or error byte with
// 0xFF 0x00 and double a real 0xFF in the data, so Read can tell them apart.
void MakeRawMarked(TtyModes& m) {
  MakeRawUnmarked(m);
  m.iflag |= PARMRK | INPCK;
}

// With EXTPROC on a pty, the kernel tells a packet-mode master side when the other side changes
// its termios.
void MakeRawVirtual(TtyModes& m) {
  MakeRawUnmarked(m);
  m.lflag |= EXTPROC;
}

namespace {

// The rates that have a Bxxx code: tools that only know the codes (stty, older C libraries) show
// these exactly; any other rate goes through BOTHER.
uint32_t RateCode(uint32_t baud) {
  // A rate that is not in the table, such as 250000, gets BOTHER, and the driver then takes it
  // from ispeed/ospeed.
  struct Code {
    uint32_t baud;
    uint32_t code;
  };
  static constexpr Code kCodes[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},
      {150, B150},       {200, B200},       {300, B300},       {600, B600},
      {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
      {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000}};
  for (const Code& c : kCodes) {
    if (c.baud == baud) return c.code;
  }
  return BOTHER;
}

}  // namespace

Result ApplyBaudRate(TtyModes& m, uint32_t baud) {
  // Rate 0 is refused because B0 would drop DTR and hang the line up.
  if (baud == 0) return Result::FromErrno(EINVAL, "baud rate 0");
  const uint32_t code = RateCode(baud);
  // Clears both the output speed code and the input code above IBSHIFT. ispeed and ospeed are
  // always set, so BOTHER works and BaudRateFromModes reads the exact rate back.
  m.cflag &= ~static_cast<uint32_t>(CBAUD | (CBAUD << IBSHIFT));
  m.cflag |= code;  // input speed code 0: the same as the output speed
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
    // Both switches and the stop-bit check return before `m` is touched, so a refused value leaves
    // the modes unchanged.
    default: return Result::FromErrno(EINVAL, "word length " + std::to_string(lc.wordLength));
  }
  uint32_t parity = 0;
  switch (lc.parity) {
    case 0: break;
    case 1: parity = PARENB | PARODD; break;
    case 2: parity = PARENB; break;
    // In Linux termios, CMSPAR with PARODD is mark parity and without it space parity.
    case 3: parity = PARENB | PARODD | CMSPAR; break;
    case 4: parity = PARENB | CMSPAR; break;
    default: return Result::FromErrno(EINVAL, "parity " + std::to_string(lc.parity));
  }
  if (lc.stopBits > 2) return Result::FromErrno(EINVAL, "stop bits " + std::to_string(lc.stopBits));
  m.cflag &= ~static_cast<uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  // termios has one stop bit flag: every nonzero stopBits sets CSTOPB, and LineControlHeld gives
  // the asked value back.
  m.cflag |= size | parity | (lc.stopBits != 0 ? CSTOPB : 0u);
  return Result::Ok();
}

void ApplyHandFlow(TtyModes& m, const SerialHandFlow& hf) {
  // Either a CTS handshake on output or an RTS handshake on input needs CRTSCTS, because termios
  // has one flag for both directions.
  const bool rtscts = (hf.controlHandShake & kCtsHandshake) != 0 ||
                      (hf.flowReplace & kRtsMask) == kRtsHandshake;
  if (rtscts) {
    m.cflag |= CRTSCTS;
  } else {
    m.cflag &= ~static_cast<uint32_t>(CRTSCTS);
  }
  // IXANY is always cleared; the XON/XOFF limits have no termios equivalent and are not used here.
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
    // CS8 and any value not matched read back as 8.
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
  // CSTOPB reads back as 1 for 5-bit words and as 2 otherwise.
  if ((m.cflag & CSTOPB) != 0) lc.stopBits = lc.wordLength == 5 ? 1 : 2;
  return lc;
}

SerialHandFlow HandFlowFromModes(const TtyModes& m) {
  SerialHandFlow hf;
  // DTR and RTS read back as plainly on unless CRTSCTS is set, which reads back as a CTS and an
  // RTS handshake together.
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

SerialLineControl LineControlHeld(const TtyModes& held, const SerialLineControl& asked) {
  SerialLineControl lc = LineControlFromModes(held);
  // CSTOPB cannot tell 1 from 2, so the asked value is kept whenever the held flag agrees with it.
  // For example, asking 1 with 8-bit words reads 2 from the modes but gives back 1.
  if (((held.cflag & CSTOPB) != 0) == (asked.stopBits != 0)) lc.stopBits = asked.stopBits;
  return lc;
}

SerialHandFlow HandFlowHeld(const TtyModes& held, const SerialHandFlow& asked) {
  TtyModes wanted = held;
  ApplyHandFlow(wanted, asked);
  // If applying the request to the held modes changes nothing, the device kept all of it, and the
  // request is returned whole, DTR and RTS modes included.
  if (wanted.cflag == held.cflag && wanted.iflag == held.iflag) return asked;
  SerialHandFlow hf = HandFlowFromModes(held);
  hf.xonLimit = asked.xonLimit;
  hf.xoffLimit = asked.xoffLimit;
  return hf;
}

// Which levels to drive on DTR and RTS for the control words. For an RTS handshake, rts is left at
// its LineLevels default because the driver controls it.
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
