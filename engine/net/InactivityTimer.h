// CInactivityTimer: the periodic timer that breaks a silent connection.
#pragma once

#include "Timers/TimersQueue.h"

class CUSocketProtocol;

// The tag of the inactivity timers' queue: each tick asks the socket whether to break its
// connection, and a timer whose socket broke it stops itself.
struct CInactivityTimer {
  using Target = CUSocketProtocol;
  static void OnTimer(Timers::CTimersQueue<CInactivityTimer>& queue,
                      Timers::TContext<CInactivityTimer>& context);
};

using CInactivityQueue = Timers::CTimersQueue<CInactivityTimer>;
