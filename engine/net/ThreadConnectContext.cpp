// CThreadConnectContext: the connect thread and its reconnect loop.
#include "engine/net/ThreadConnectContext.h"

#include <system_error>
#include <thread>

#include "platform/ThreadStart.h"

CThreadConnectContext::CThreadConnectContext(CUSocketPtr socket, CStopEventPtr stop, int waitMs,
                                             bool reconnect, bool connectNow)
    : socket_(std::move(socket)),
      stop_(std::move(stop)),
      waitMs_(waitMs),
      reconnect_(reconnect),
      connectNow_(connectNow) {}

bool CThreadConnectContext::Start(bool reconnect, bool connectNow, CStopEventPtr stop,
                                  CUSocketPtr socket, int waitMs,
                                  std::function<void()> onEnd) {
  // A stop event that failed to be made has no Fd, so a stop could not cut a dial short; nothing
  // is made or started then.
  if (!stop || !stop->Ok() || !socket) {
    return false;
  }
  Common::Ptr<CThreadConnectContext> context(
      new CThreadConnectContext(std::move(socket), std::move(stop), waitMs, reconnect, connectNow));
  try {
    Platform::StartThread("connect", [context, onEnd = std::move(onEnd)]() mutable {
      context->Run();
      context.reset();  // releases the socket on this thread, as the last holder may
      if (onEnd) onEnd();
    }).detach();
  } catch (const std::system_error&) {
    // No thread ran, so onEnd is never called on this path.
    return false;
  }
  return true;
}

void CThreadConnectContext::Run() {
  // A socket that is already open ends the series at once, before any attempt or wait.
  if (socket_->IsOpen()) {
    return;
  }
  for (;;) {
    // A stop signalled before a pass skips Connect; WaitFor below then returns true at once and
    // ends the loop.
    if (connectNow_ && !stop_->IsSignalled()) {
      if (socket_->Connect(socket_->RemotePort(), socket_->RemoteHost(), CUSocket::Kind::Tcp,
                           stop_)) {
        return;
      }
    }
    // Example: reconnect true, connectNow false, waitMs 5000: the first pass only waits 5 s, then
    // a pass connects. IsOpen after the wait catches a connection made meanwhile by other means.
    if (!reconnect_ || stop_->WaitFor(waitMs_) || socket_->IsOpen()) {
      return;
    }
    // Each pass after the first connects, whatever connectNow was at Start.
    connectNow_ = true;
  }
}
