// The byte values of Telnet and of its COM-port control option, as they appear on the wire.
#pragma once

#include <cstdint>

namespace Telnet {

// Telnet commands (each follows an IAC).
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kNop = 241;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;

// Options this side agrees to; every other option is refused.
inline constexpr uint8_t kOptionBinary = 0;
inline constexpr uint8_t kOptionComPort = 44;

// COM-port command codes as the client sends them; the server's form is the code + 100.
inline constexpr uint8_t kServerOffset = 100;
inline constexpr uint8_t kSignature = 0;
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyLineState = 6;
inline constexpr uint8_t kNotifyModemState = 7;
inline constexpr uint8_t kFlowControlSuspend = 8;
inline constexpr uint8_t kFlowControlResume = 9;
inline constexpr uint8_t kSetLineStateMask = 10;
inline constexpr uint8_t kSetModemStateMask = 11;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kLastCode = kPurgeData;

// SET-CONTROL values.
inline constexpr uint8_t kControlQueryFlow = 0;
inline constexpr uint8_t kControlFlowNone = 1;
inline constexpr uint8_t kControlFlowXonXoff = 2;
inline constexpr uint8_t kControlFlowHardware = 3;
inline constexpr uint8_t kControlQueryBreak = 4;
inline constexpr uint8_t kControlBreakOn = 5;
inline constexpr uint8_t kControlBreakOff = 6;
inline constexpr uint8_t kControlQueryDtr = 7;
inline constexpr uint8_t kControlDtrOn = 8;
inline constexpr uint8_t kControlDtrOff = 9;
inline constexpr uint8_t kControlQueryRts = 10;
inline constexpr uint8_t kControlRtsOn = 11;
inline constexpr uint8_t kControlRtsOff = 12;
inline constexpr uint8_t kControlQueryInbound = 13;
inline constexpr uint8_t kControlInboundNone = 14;
inline constexpr uint8_t kControlInboundXonXoff = 15;
inline constexpr uint8_t kControlInboundHardware = 16;
inline constexpr uint8_t kControlFlowDcd = 17;
inline constexpr uint8_t kControlFlowDtr = 18;
inline constexpr uint8_t kControlFlowDsr = 19;
// Our own pairs, sent only to a peer whose signature shows it is one of ours.
inline constexpr uint8_t kControlDcdOn = 21;
inline constexpr uint8_t kControlDcdOff = 22;
inline constexpr uint8_t kControlRingOn = 23;
inline constexpr uint8_t kControlRingOff = 24;

// PURGE-DATA values.
inline constexpr uint8_t kPurgeReceive = 1;
inline constexpr uint8_t kPurgeTransmit = 2;
inline constexpr uint8_t kPurgeBoth = 3;

// NOTIFY-LINESTATE bit for a received break.
inline constexpr uint8_t kLineStateBreak = 0x10;
// NOTIFY-MODEMSTATE: the four line bits sit where the modem status bits do (CTS 0x10, DSR 0x20,
// RI 0x40, DCD 0x80); below them their change bits (RI: trailing edge).
inline constexpr uint8_t kModemLines = 0xF0;
inline constexpr uint8_t kModemDeltaCts = 0x01;
inline constexpr uint8_t kModemDeltaDsr = 0x02;
inline constexpr uint8_t kModemRingEnded = 0x04;
inline constexpr uint8_t kModemDeltaDcd = 0x08;

}  // namespace Telnet
