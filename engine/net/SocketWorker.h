// SocketWorker: the handle of one thread that serves a socket (a reader, or a burst of accepts),
// through which others tell it to stop and wait for its end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/WakeEvent.h"

struct SocketWorker;
using SocketWorkerPtr = std::shared_ptr<SocketWorker>;

// The thread waits on `waker` besides its sockets and ends soon after Stop; `done` is set once it
// has let go of everything it held, the body's own captures included (so a descriptor only the
// thread still held is closed by then).
struct SocketWorker {
  std::atomic<bool> stop{false};
  Platform::WakeEvent waker;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;    // guarded by m
  std::thread::id id;   // guarded by m

  // Starts a detached thread (Platform::StartThread under `name`) that runs body(worker), then
  // marks the worker done. Null, with error the errno, when the waker or the thread cannot be made
  // (body is not run then). The thread's id is set before body can look at it.
  static SocketWorkerPtr Start(std::string_view name,
                               std::function<void(const SocketWorkerPtr&)> body, int& error);

  void Stop() {
    stop.store(true);
    waker.Signal();
  }
  void MarkDone();
  // Waits up to ms for done; returns at once on the worker's own thread (a thread never waits for
  // itself).
  void WaitDone(int ms);
};
