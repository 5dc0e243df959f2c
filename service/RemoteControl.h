// CRemoteControl: the control socket's server: cuts the byte stream into control messages and hands
// each to the manager's handler, which answers on the same connection.
#pragma once

#include <functional>
#include <istream>

#include "Common/MessageFramer.h"
#include "service/PipeServer.h"

class CRemoteControl : public CPipeServer {
 public:
  // Receives one whole message (through "</proto>"); false ends the client's connection. Runs on
  // the server's thread; answers with Write.
  using Handler = std::function<bool(std::istream& message)>;

  // The most a client may send without completing a message; past it the client is dropped.
  static constexpr size_t kMaxMessage = 1u << 20;

  explicit CRemoteControl(Handler handler);
  ~CRemoteControl() override;

 protected:
  // Hands on every complete message of the chunk, in order. An empty chunk, a message past the cap
  // or a handler's false ends the connection.
  bool OnMessage(std::string_view chunk) override;
  // Forgets the previous client's unfinished bytes.
  void OnConnect() override;

 private:
  const Handler handler_;
  Common::CMessageFramer framer_;  // server thread only
};

// The text that ends every control message: "</proto>".
std::string_view ProtoEndTag();
