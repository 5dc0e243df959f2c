// CPipeServer: the service's control socket server.
#include "service/PipeServer.h"

#include <cerrno>

#include "Common/ServicePipe.h"

// A client that the base server turns away is sent the service pipe's busy reply as its refusal.
CPipeServer::CPipeServer() : Platform::CUnixServer(Platform::SocketKind::Stream) {
  SetRefusal(CServicePipe::BusyReply());
}

CPipeServer::~CPipeServer() { Stop(); }

// The result is kept so that LastError still gives the reason after Start has returned false.
bool CPipeServer::Start(const std::string& path) {
  lastError_ = Platform::CUnixServer::Start(path);
  return lastError_.ok();
}

Platform::Result CPipeServer::Write(std::string_view data) {
  if (!Running()) {
    return Platform::Result::Fail("write error: the control socket is not running", ENOTCONN);
  }
  // A failed send keeps its error code and gets the same "write error: " prefix as the not-running
  // case.
  const Platform::Result sent = Send(data, SendMode::Wait);
  if (sent.ok()) return sent;
  return Platform::Result::Fail("write error: " + sent.message(), sent.error());
}

// By default every chunk is accepted and the connection stays open; subclasses replace this.
bool CPipeServer::OnMessage(std::string_view) { return true; }
