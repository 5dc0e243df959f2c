// AcceptLoop: one thread for the whole process that waits on every listening socket, and a short
// thread per listener while it takes the connections that wait for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/net/SocketWorker.h"
#include "platform/EventPoll.h"
#include "platform/Socket.h"
#include "platform/WakeEvent.h"

// A listener registers its listening sockets together with its burst: the function that takes the
// connections waiting on them. The loop's thread ("accept loop") waits in epoll on every registered
// socket, each armed for one report (EPOLLIN | EPOLLONESHOT), and on an eventfd of its own. When a
// socket of a registration is ready, the loop starts a thread ("accept") that runs the burst and
// then arms every socket of the registration again; a socket that became ready in between is
// reported at once (the wait is level-triggered). So the bursts of one registration never overlap,
// while those of different registrations run side by side: a burst may block (its owner's handling
// of a connection) without delaying any other listener. An idle listener costs no thread.
//
// - A burst that returns false (it stopped on an error that may last) is armed again after kPauseMs.
// - A burst thread that cannot be made (Platform::StartThread throws): the registration is armed
//   again after kPauseMs, and what waits stays queued in the kernel. Nothing leaves the loop as an
//   exception.
// - A socket that reports an error or a hang-up: the burst runs with failed true, so that its owner
//   ends the listener; that registration is not armed again.
// - Remove takes the lock the loop holds while it finds a ready registration and starts its burst,
//   so no burst of the registration starts once it returns. It takes the sockets out of epoll
//   before it lets go of them (a descriptor number closed and given out again is never touched),
//   tells the running burst, if any, to stop (SocketWorker::Stop) and returns it, for the caller to
//   wait for (SocketWorker::WaitDone, which never waits on the burst's own thread). Once a burst's
//   worker is done, that burst touches neither the loop nor its registration again.
// - A registration holds its burst (with what the burst holds: its owner's counted reference) and
//   its sockets until it is removed; a running burst holds copies of them until its thread ends.
//   The loop lets go of none of them under its lock.
//
// Lock order: AcceptLoop::mutex_ comes after CUSocket::mutex_ (a listener registers under it);
// SocketWorker::m (a leaf) is taken under it while a burst starts. Bursts run without it.
//
// Life: Process() is the process's loop, made on first use and never destroyed (a leaked singleton:
// its thread ends with the process), so the order of static destructors never matters. Another
// instance (tests) may be destroyed once every registration is removed and its burst is done; the
// destructor ends and joins the thread.
class AcceptLoop {
 public:
  static constexpr int kPauseMs = 100;
  // Takes what waits on the sockets and returns: true when they had nothing more (arm again now),
  // false to be armed again after kPauseMs. Runs on its burst's thread; worker is that thread's
  // (stop flag, waker). failed: a socket of the registration reported an error or a hang-up.
  using Burst = std::function<bool(const SocketWorkerPtr& worker, bool failed)>;

  // The process's loop.
  static AcceptLoop& Process();

  AcceptLoop();
  ~AcceptLoop();
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Registers listening sockets (non-blocking) and their burst; starts the loop's thread when it
  // does not run. Returns the registration's id (> 0), or 0 with error the errno when the epoll
  // instance, the eventfd or the thread cannot be made or epoll refuses a socket: nothing is then
  // registered, and the next Add tries again. Any thread.
  uint64_t Add(std::vector<Platform::SocketPtr> sockets, Burst burst, int& error);
  // Ends a registration (see above); the burst running for it, told to stop, or null. Unknown ids
  // (0, or removed) are ignored. Any thread, also a burst's.
  SocketWorkerPtr Remove(uint64_t id);

 private:
  struct Registration {
    std::vector<Platform::SocketPtr> sockets;
    Burst burst;
    SocketWorkerPtr running;  // the burst under way
    bool paused = false;      // armed again at rearmAt (no burst runs meanwhile)
    bool failed = false;      // reported a failure: left unarmed
    std::chrono::steady_clock::time_point rearmAt;
  };

  void Run(Platform::EventPoll* poll, Platform::WakeEvent* wake);
  // Under mutex_: arms the registrations whose pause has passed; the milliseconds until the next
  // one's (-1: none waits).
  int ArmDueLocked();
  // Under mutex_: starts the burst of a ready registration unless one runs or it pauses.
  void DispatchLocked(uint64_t id, bool failed);
  // A burst ended; arms its registration again, now (clean) or after the pause.
  void Finished(uint64_t id, const SocketWorkerPtr& worker, bool clean);
  void ArmLocked(uint64_t id, Registration& registration);
  void PauseLocked(Registration& registration);

  mutable std::mutex mutex_;
  // Made by the first Add and kept until the destructor: the thread uses them without the lock.
  std::unique_ptr<Platform::EventPoll> poll_;     // guarded by mutex_
  std::unique_ptr<Platform::WakeEvent> wake_;     // guarded by mutex_: a pause or the end is due
  std::thread thread_;                            // guarded by mutex_
  bool ending_ = false;                           // guarded by mutex_
  uint64_t lastId_ = 0;                           // guarded by mutex_
  size_t paused_ = 0;                             // guarded by mutex_: registrations paused
  std::map<uint64_t, Registration> registrations_;  // guarded by mutex_
};
