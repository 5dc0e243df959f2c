// CServicePipe: the client end of the service's control socket.
#include "Common/ServicePipe.h"

#include "platform/Paths.h"

std::string CServicePipe::DefaultPath() { return Platform::ControlPipePath(); }

CServicePipe::CServicePipe(std::string path, std::chrono::milliseconds wait)
    : path_(std::move(path)), wait_(wait) {}

bool CServicePipe::Connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  framer_.Reset();
  return client_.Connect(path_, Platform::SocketKind::Stream).ok();
}

bool CServicePipe::IsConnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_.IsOpen();
}

void CServicePipe::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

void CServicePipe::CloseLocked() {
  client_.Close();
  framer_.Reset();
}

bool CServicePipe::Transact(std::string_view request, const OnReply& onReply) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!client_.IsOpen()) return false;
  if (!client_.Send(request, wait_).ok()) {
    CloseLocked();
    return false;
  }
  while (true) {
    if (auto reply = framer_.Next()) {
      onReply(*reply);
      return true;
    }
    auto read = client_.Receive(kReadChunk, wait_);
    if (!read.result.ok() || !framer_.Feed(read.data).ok()) {
      CloseLocked();
      return false;
    }
  }
}
