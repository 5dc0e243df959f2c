// Serial settings and line states in the Windows values the engine keeps (line control, handflow,
// modem status and error bits); the tty layer maps them to termios.
#pragma once

#include <cstdint>

namespace Platform {

// Line control: the three bytes of the serial driver's line-control request.
struct SerialLineControl {
  uint8_t stopBits = 0;    // 0 one, 1 one and a half, 2 two
  uint8_t parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t wordLength = 8;  // 5..8
  bool operator==(const SerialLineControl&) const = default;
};

// Handflow: the four words of the serial driver's handflow request.
struct SerialHandFlow {
  uint32_t controlHandShake = 0;
  uint32_t flowReplace = 0;
  int32_t xonLimit = 0;
  int32_t xoffLimit = 0;
  bool operator==(const SerialHandFlow&) const = default;
};

// Bits of SerialHandFlow::controlHandShake.
inline constexpr uint32_t kDtrControl = 0x01;
inline constexpr uint32_t kDtrHandshake = 0x02;
inline constexpr uint32_t kDtrMask = 0x03;
inline constexpr uint32_t kCtsHandshake = 0x08;
inline constexpr uint32_t kDsrHandshake = 0x10;
inline constexpr uint32_t kDcdHandshake = 0x20;
// Bits of SerialHandFlow::flowReplace.
inline constexpr uint32_t kAutoTransmit = 0x01;  // XON/XOFF on output
inline constexpr uint32_t kAutoReceive = 0x02;   // XON/XOFF on input
inline constexpr uint32_t kRtsControl = 0x40;
inline constexpr uint32_t kRtsHandshake = 0x80;
inline constexpr uint32_t kRtsMask = 0xC0;

// Modem status bits (input lines).
inline constexpr uint32_t kMsCtsOn = 0x10;
inline constexpr uint32_t kMsDsrOn = 0x20;
inline constexpr uint32_t kMsRingOn = 0x40;
inline constexpr uint32_t kMsRlsdOn = 0x80;  // DCD

// Receive error bits.
inline constexpr uint32_t kCeRxParity = 0x04;
inline constexpr uint32_t kCeFrame = 0x08;
inline constexpr uint32_t kCeBreak = 0x10;

// Output lines a port drives.
enum class SerialLine { kDtr, kRts };

}  // namespace Platform
