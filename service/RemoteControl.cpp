// CRemoteControl: the control socket's server.
#include "service/RemoteControl.h"

#include <sstream>

CRemoteControl::CRemoteControl(Handler handler)
    : handler_(std::move(handler)), framer_(kMaxMessage) {}

CRemoteControl::~CRemoteControl() { Stop(); }

void CRemoteControl::OnConnect() { framer_.Reset(); }

bool CRemoteControl::OnMessage(std::string_view chunk) {
  if (chunk.empty()) return false;
  if (!framer_.Feed(chunk).ok()) return false;
  while (auto message = framer_.Next()) {
    std::istringstream stream(std::move(*message));
    if (!handler_(stream)) return false;
  }
  return true;
}

std::string_view ProtoEndTag() { return Common::CMessageFramer::kTerminator; }
