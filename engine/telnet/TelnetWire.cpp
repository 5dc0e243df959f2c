// Builds whole Telnet messages: data with every 255 doubled, negotiations and subnegotiations.
#include "engine/telnet/TelnetWire.h"

#include "engine/telnet/TelnetCodes.h"

namespace Telnet {

namespace {

// Copies each byte and follows every 255 (IAC) with a second 255, so the receiver reads it as data
// and not as the start of a command; for example {1, 255, 2} becomes {1, 255, 255, 2}.
void AppendEscaped(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
}

}  // namespace

std::vector<uint8_t> EncodeData(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  // The reserve allows for about one byte in sixteen being 255. More 255s only make the vector
  // grow while appending.
  out.reserve(data.size() + data.size() / 16 + 1);
  AppendEscaped(out, data);
  return out;
}

std::vector<uint8_t> EncodeNegotiation(uint8_t command, uint8_t option) {
  return {kIac, command, option};
}

std::vector<uint8_t> EncodeSubnegotiation(uint8_t option, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out{kIac, kSb};
  out.reserve(payload.size() * 2 + 5);
  // The option byte is escaped the same way as the payload.
  AppendEscaped(out, std::span<const uint8_t>(&option, 1));
  AppendEscaped(out, payload);
  out.push_back(kIac);
  out.push_back(kSe);
  return out;
}

std::vector<uint8_t> EncodeComPort(uint8_t code, std::span<const uint8_t> value) {
  // The payload is the code followed by the raw value. EncodeSubnegotiation escapes it once, so
  // the value must not be escaped before it gets here.
  std::vector<uint8_t> payload{code};
  payload.insert(payload.end(), value.begin(), value.end());
  return EncodeSubnegotiation(kOptionComPort, payload);
}

std::vector<uint8_t> EncodeComPort(uint8_t code, uint8_t value) {
  return EncodeComPort(code, std::span<const uint8_t>(&value, 1));
}

std::vector<uint8_t> EncodeComPortBaud(uint8_t code, uint32_t baud) {
  // The baud rate is split high byte first: 9600 is 0x00002580, which gives {0x00, 0x00, 0x25,
  // 0x80}.
  const uint8_t value[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                            static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
  return EncodeComPort(code, value);
}

}  // namespace Telnet
