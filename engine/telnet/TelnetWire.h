// Builds whole Telnet messages: data with every 255 doubled, negotiations and subnegotiations.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Telnet {

// Data as it goes on the wire: each 255 becomes 255 255.
std::vector<uint8_t> EncodeData(std::span<const uint8_t> data);

// IAC, command (WILL, WONT, DO or DONT), option.
std::vector<uint8_t> EncodeNegotiation(uint8_t command, uint8_t option);

// IAC SB option, payload with every 255 doubled, IAC SE.
std::vector<uint8_t> EncodeSubnegotiation(uint8_t option, std::span<const uint8_t> payload);

// A COM-port message: code and value, the value escaped like any payload.
std::vector<uint8_t> EncodeComPort(uint8_t code, std::span<const uint8_t> value);
std::vector<uint8_t> EncodeComPort(uint8_t code, uint8_t value);
// SET-BAUDRATE's form: the rate as four bytes in network order.
std::vector<uint8_t> EncodeComPortBaud(uint8_t code, uint32_t baud);

}  // namespace Telnet
