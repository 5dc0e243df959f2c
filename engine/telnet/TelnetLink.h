// ITelnetLink: the network side a Telnet session writes its messages to.
#pragma once

#include <cstdint>
#include <span>

// Each call carries one whole Telnet message (data already escaped, or one negotiation or
// subnegotiation) and must put it on the wire in one piece or not at all, so nothing can land
// between the two bytes of a doubled 255. Called with the session's lock held, except for data
// (CTelnetSession::SendData), which may come at the same time from another thread.
class ITelnetLink {
 public:
  virtual ~ITelnetLink() = default;
  // True when every byte was sent.
  virtual bool WriteMessage(std::span<const uint8_t> message) = 0;
};
