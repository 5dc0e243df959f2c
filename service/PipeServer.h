// CPipeServer: the service's control socket server: one client at a time, one thread, replies
// written on the same connection.
#pragma once

#include <string>
#include <string_view>

#include "platform/UnixServer.h"

// A stream socket server (see Platform::CUnixServer for the one-client rule and the peer check).
// Subclasses override OnMessage and OnConnect, which run on the server's thread, and must call Stop
// in their destructor.
class CPipeServer : protected Platform::CUnixServer {
 public:
  CPipeServer();
  ~CPipeServer() override;

  // Creates the socket at path and starts the thread; false (with the reason in LastError) when
  // that fails.
  bool Start(const std::string& path);
  // Ends the thread promptly, also while a client is connected or a reply is being written.
  void Stop() { Platform::CUnixServer::Stop(); }

  // Writes a reply to the connected client, waiting for room up to the send time-out. Ok when all
  // of it was written; fails, saying why, when the server is not running or the write fails (the
  // client is then dropped). Any thread.
  Platform::Result Write(std::string_view data);

  using Platform::CUnixServer::Connected;
  using Platform::CUnixServer::Running;
  using Platform::CUnixServer::SetSendTimeout;
  const Platform::Result& LastError() const { return lastError_; }

 protected:
  // One chunk read from the client (at most 4096 bytes); false ends the client's connection.
  virtual bool OnMessage(std::string_view chunk);
  // A client has connected.
  void OnConnect() override {}

 private:
  bool OnData(std::string_view chunk) final { return OnMessage(chunk); }

  Platform::Result lastError_;  // set by Start
};
