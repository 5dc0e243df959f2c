// OneShotSend: one text sent over a new TCP connection that is closed straight after.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Result.h"

namespace Platform {

// Resolves host, connects (each address in the resolver's order until one takes the connection,
// each attempt bounded by `timeout`), sends all of `text` (bounded by `timeout`), reads nothing and
// closes. A failure's error() is EDESTADDRREQ for an empty host (which the resolver would take for
// this machine), the resolver's error, the last connect attempt's (ETIMEDOUT when its time ran
// out), or the send's (ETIMEDOUT when not all of the text went in time). A peer that vanished
// never raises SIGPIPE. Any thread; blocks the caller.
Result SendOnceOverTcp(const std::string& host, uint16_t port, const std::string& text,
                       std::chrono::milliseconds timeout);

}  // namespace Platform
