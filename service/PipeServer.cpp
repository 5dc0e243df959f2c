// CPipeServer: the service's control socket server.
#include "service/PipeServer.h"

#include <stdexcept>

#include "Common/ServicePipe.h"

CPipeServer::CPipeServer() : Platform::CUnixServer(Platform::SocketKind::Stream) {
  SetRefusal(CServicePipe::BusyReply());
}

CPipeServer::~CPipeServer() { Stop(); }

bool CPipeServer::Start(const std::string& path) {
  lastError_ = Platform::CUnixServer::Start(path);
  return lastError_.ok();
}

size_t CPipeServer::Write(std::string_view data) {
  if (!Running()) return 0;
  if (!Send(data, SendMode::Wait).ok()) throw std::runtime_error("write error \r\n");
  return data.size();
}

bool CPipeServer::OnMessage(std::string_view) { return true; }
