// CRemoteControl: the control socket's server: cuts the byte stream into control messages and hands
// each to the manager's handler, which answers on the same connection.
#pragma once

#include <chrono>
#include <functional>
#include <istream>

#include "Common/MessageFramer.h"
#include "service/PipeServer.h"

// How long a control client may stall before it gives its place up.
struct SControlLimits {
  // Silence between messages: well above the front end's one request a second.
  std::chrono::milliseconds idle{30000};
  // From a message's first byte to its end, however the bytes trickle in.
  std::chrono::milliseconds message{5000};
  // A reply the client does not take (the send time-out of Write).
  std::chrono::milliseconds reply{3000};
};

// One client at a time, and no client keeps the others out for long: a client is dropped (with a
// log line) when it sends nothing for the idle limit after it connected or got its last reply, when
// a message it began is not complete within the message limit, or when it does not take a reply
// within the reply limit.
class CRemoteControl : public CPipeServer {
 public:
  // Receives one whole message (through "</proto>"); false ends the client's connection. Runs on
  // the server's thread; answers with Write.
  using Handler = std::function<bool(std::istream& message)>;

  // The most a client may send without completing a message; past it the client is dropped.
  static constexpr size_t kMaxMessage = 1u << 20;

  explicit CRemoteControl(Handler handler, SControlLimits limits = SControlLimits{});
  ~CRemoteControl() override;

 protected:
  // Hands on every complete message of the chunk, in order. An empty chunk, a message past the cap
  // or a handler's false ends the connection. Sets the client's deadline from what is left over.
  bool OnMessage(std::string_view chunk) override;
  // Forgets the previous client's unfinished bytes; the new client has the idle limit.
  void OnConnect() override;
  // Logs why the client lost its place.
  void OnExpired() override;

 private:
  const Handler handler_;
  const SControlLimits limits_;
  Common::CMessageFramer framer_;  // server thread only
  bool partial_ = false;           // server thread only: the deadline is a message's, not idle
};

// The text that ends every control message: "</proto>".
std::string_view ProtoEndTag();
