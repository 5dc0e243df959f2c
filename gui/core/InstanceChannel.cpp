// CInstanceChannel: the second start's request to the running pvx.
#include "gui/core/InstanceChannel.h"

#include "platform/Paths.h"
#include "platform/UnixClient.h"

namespace Gui {

// Only a trailing ".lock" is cut, so "a/b.lock" gives "a/b.sock", while a path with another ending
// keeps it whole and gains ".sock" ("a/b.pid" gives "a/b.pid.sock").
std::string InstanceChannelPath() {
  std::string path = Platform::InstanceLockPath();
  constexpr std::string_view kLock = ".lock";
  if (path.size() >= kLock.size() &&
      path.compare(path.size() - kLock.size(), kLock.size(), kLock) == 0)
    path.resize(path.size() - kLock.size());
  return path + ".sock";
}

CInstanceChannel::CInstanceChannel(std::function<void()> onShow)
    : CUnixServer(Platform::SocketKind::Seqpacket), onShow_(std::move(onShow)) {}

CInstanceChannel::~CInstanceChannel() { Stop(); }

bool CInstanceChannel::OnData(std::string_view chunk) {
  // Only a record equal to "show" is handled; any other record returns false, which drops the
  // client.
  if (chunk != kShow) return false;
  if (onShow_) onShow_();
  Send(kShown, SendMode::DropIfFull);
  return true;
}

// Each step returns false at its first failure, so a missing listener costs only the connect,
// while a silent one costs up to two timeouts (send, then receive).
bool AskRunningInstanceToShow(const std::string& path, std::chrono::milliseconds timeout) {
  Platform::CUnixClient client;
  if (!client.Connect(path, Platform::SocketKind::Seqpacket).ok()) return false;
  if (!client.Send(CInstanceChannel::kShow, timeout).ok()) return false;
  const Platform::CUnixClient::Received reply = client.Receive(64, timeout);
  // Only the exact reply "shown" counts; the receive takes at most 64 bytes.
  return reply.result.ok() && reply.data == CInstanceChannel::kShown;
}

}  // namespace Gui
