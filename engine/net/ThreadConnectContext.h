// CThreadConnectContext: one series of outgoing connect attempts on its own thread, repeated after
// the reconnect wait until one succeeds or the series is stopped.
#pragma once

#include <functional>

#include "Common/RefCounter.h"
#include "engine/net/StopEvent.h"
#include "engine/net/USocket.h"

// The thread holds the context, the context holds the socket and the stop event; both go when the
// thread ends. The thread:
//  - ends at once when the socket is open already;
//  - with connectNow, connects to the socket's RemoteHost():RemotePort() over TCP (Connect with
//    this series' stop event, so a stop cuts a connect or handshake short); a connection that
//    OnConnected accepts ends the series, a refused one counts as a failed attempt;
//  - goes on only while reconnect is set, the stop event stays unsignalled for waitMs, and the
//    socket is still not open; every later pass connects.
// So with connectNow false the first attempt comes after one wait, and with reconnect false there
// is at most one attempt. The caller signals the previous series' stop event before it starts a
// new series, so at most one series per socket keeps waiting.
class CThreadConnectContext : public Common::CRefCounter {
 public:
  // Starts the detached thread; false (nothing started) without a usable stop event or socket,
  // or when the thread cannot be made. `onEnd`, when given, runs on the thread as its last step,
  // however the series ended.
  static bool Start(bool reconnect, bool connectNow, CStopEventPtr stop, CUSocketPtr socket,
                    int waitMs, std::function<void()> onEnd = {});

 private:
  CThreadConnectContext(CUSocketPtr socket, CStopEventPtr stop, int waitMs, bool reconnect,
                        bool connectNow);
  void Run();

  const CUSocketPtr socket_;
  const CStopEventPtr stop_;
  const int waitMs_;
  const bool reconnect_;
  bool connectNow_;  // the thread's own
};
