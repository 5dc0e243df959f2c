// CTelnetHostSocket: the socket of a Telnet client's host, which never keeps a message it could
// not send.
#pragma once

#include "engine/net/USocketProtocol.h"

// Everything sent on it is a whole Telnet message (escaped data, a negotiation or a COM-port
// command) that belongs to one connection: replayed on the next one it would repeat commands the
// new peer never asked for, or data escaped for a session that is gone. So a failed send keeps
// nothing; the cache holds only the plain port data its protocol puts there itself (Add), to be
// sent through the next session.
class CTelnetHostSocket : public CUSocketProtocol {
 public:
  using CUSocketProtocol::CUSocketProtocol;

 protected:
  void KeepUnsent(const uint8_t*, size_t) override {}
};
