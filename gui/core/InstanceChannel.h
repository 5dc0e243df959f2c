// CInstanceChannel: the running pvx's small socket beside its instance lock, through which a
// second start asks it to bring its window forward instead of starting again.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/UnixServer.h"

namespace Gui {

// The socket's path: the instance lock's path with ".lock" replaced by ".sock".
std::string InstanceChannelPath();

// A seqpacket server (peers checked as for the service's sockets: root, this user, group "pvx").
// A client's record "show" runs `onShow` on the channel's thread and is answered "shown"; any
// other record drops the client. Start and Stop from one thread.
class CInstanceChannel final : public Platform::CUnixServer {
 public:
  static constexpr std::string_view kShow = "show";
  static constexpr std::string_view kShown = "shown";

  explicit CInstanceChannel(std::function<void()> onShow);
  ~CInstanceChannel() override;

 protected:
  bool OnData(std::string_view chunk) override;

 private:
  std::function<void()> onShow_;
};

// Asks the pvx serving `path` to show its window. True when it answered within `timeout`; false at
// once when nothing listens there. Any thread.
bool AskRunningInstanceToShow(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace Gui
