// CPipeSession: one command's connection to the service's control socket, sending messages and
// turning each reply into the console's lines.
#pragma once

#include <memory>
#include <string>

#include "Common/CommandParser.h"
#include "Common/ServicePipe.h"
#include "Consts/CmdOperation.h"

namespace CommandLine {

// Not shared between threads. Every failure prints its line and throws CRunTimeException:
// kPipeUnreachable (cannot connect, or the socket's server is not the service), kRequestNotSent
// (nothing of the request went out whole), kReplyUnparsable (sent, and no reply came within the
// wait or before the service closed the connection; or no control message, or neither SUCCESS nor
// ERROR), kServiceAnsweredError. While it waits, a stop signal that ends the tool says the command
// was sent (Platform::SetStopNote).
class CPipeSession {
 public:
  explicit CPipeSession(const SConsole& console);

  // Connects when not connected yet.
  void Connect();
  // Connects when needed, sends the message and returns when the reply was SUCCESS.
  void Send(const std::string& message);
  // Connects when needed, sends the message and returns its reply, parsed, whatever its type.
  std::shared_ptr<Common::CCommandParser> Ask(const std::string& message);

 private:
  [[noreturn]] void Fail(std::string_view line, int32_t code) const;

  const SConsole& console_;
  std::unique_ptr<CServicePipe> pipe_;
};

}  // namespace CommandLine
