// AcceptLoop: the process's wait on every listening socket, and the burst threads it starts.
#include "engine/net/AcceptLoop.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/ThreadStart.h"

namespace {

constexpr uint64_t kWakeKey = 0;  // registrations are numbered from 1

}  // namespace

AcceptLoop& AcceptLoop::Process() {
  static AcceptLoop* const loop = new AcceptLoop;  // never destroyed: see the header
  return *loop;
}

AcceptLoop::AcceptLoop() = default;

AcceptLoop::~AcceptLoop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    if (wake_) wake_->Signal();
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

uint64_t AcceptLoop::Add(std::vector<Platform::SocketPtr> sockets, Burst burst, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!poll_) {
    auto poll = std::make_unique<Platform::EventPoll>();
    if (!poll->Valid()) {
      error = poll->Error();
      return 0;
    }
    poll_ = std::move(poll);
  }
  if (!wake_) {
    auto wake = std::make_unique<Platform::WakeEvent>();
    if (!wake->Valid()) {
      error = wake->Creation().error() != 0 ? wake->Creation().error() : EMFILE;
      return 0;
    }
    if (const int e = poll_->Add(wake->Fd(), kWakeKey, false); e != 0) {
      error = e;
      return 0;
    }
    wake_ = std::move(wake);
  }
  if (!thread_.joinable()) {
    try {
      thread_ = Platform::StartThread("accept loop", &AcceptLoop::Run, this, poll_.get(),
                                      wake_.get());
    } catch (const std::system_error& e) {
      error = e.code().value();
      return 0;
    }
  }
  const uint64_t id = ++lastId_;
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (const int e = poll_->Add(sockets[i]->Fd(), id, true); e != 0) {
      for (size_t j = 0; j < i; ++j) poll_->Remove(sockets[j]->Fd());
      error = e;
      return 0;
    }
  }
  Registration& added = registrations_[id];
  added.sockets = std::move(sockets);
  added.burst = std::move(burst);
  return id;
}

SocketWorkerPtr AcceptLoop::Remove(uint64_t id) {
  Registration gone;  // let go of after the lock: it holds its owner's reference
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = registrations_.find(id);
    if (found == registrations_.end()) return nullptr;
    for (const Platform::SocketPtr& socket : found->second.sockets) poll_->Remove(socket->Fd());
    gone = std::move(found->second);
    registrations_.erase(found);
    if (gone.paused) --paused_;
    if (gone.running) gone.running->Stop();
  }
  return gone.running;
}

void AcceptLoop::Run(Platform::EventPoll* poll, Platform::WakeEvent* wake) {
  std::array<Platform::EventPoll::Event, 32> events;
  int timeoutMs = -1;
  for (;;) {
    const int ready = poll->Wait(events, timeoutMs);
    if (ready < 0) {
      wake->WaitFor(kPauseMs);  // cannot happen with a valid instance; never spin on it
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_) return;
    for (int i = 0; i < ready; ++i) {
      const Platform::EventPoll::Event& event = events[static_cast<size_t>(i)];
      if (event.key == kWakeKey) {
        wake->Reset();  // the pauses are looked at below
      } else {
        DispatchLocked(event.key, event.failed);
      }
    }
    timeoutMs = ArmDueLocked();
  }
}

int AcceptLoop::ArmDueLocked() {
  if (paused_ == 0) return -1;
  const auto now = std::chrono::steady_clock::now();
  auto next = std::chrono::steady_clock::time_point::max();
  for (auto& [id, registration] : registrations_) {
    if (!registration.paused) continue;
    if (registration.rearmAt <= now) {
      registration.paused = false;
      --paused_;
      ArmLocked(id, registration);  // may pause it again
    }
    if (registration.paused) next = std::min(next, registration.rearmAt);
  }
  if (next == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, kPauseMs));
}

void AcceptLoop::DispatchLocked(uint64_t id, bool failed) {
  const auto found = registrations_.find(id);
  if (found == registrations_.end()) return;  // removed after the wait
  Registration& registration = found->second;
  if (registration.running || registration.paused || registration.failed) return;
  registration.failed = failed;
  int error = 0;
  registration.running = SocketWorker::Start(
      "accept",
      [this, id, failed, burst = registration.burst](const SocketWorkerPtr& worker) {
        Finished(id, worker, burst(worker, failed));
      },
      error);
  if (!registration.running) {
    registration.failed = false;  // reported again once armed
    PauseLocked(registration);
  }
}

void AcceptLoop::Finished(uint64_t id, const SocketWorkerPtr& worker, bool clean) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = registrations_.find(id);
  if (found == registrations_.end() || found->second.running != worker) return;
  Registration& registration = found->second;
  registration.running.reset();
  if (registration.failed) return;
  if (clean) {
    ArmLocked(id, registration);
  } else {
    PauseLocked(registration);
  }
}

void AcceptLoop::ArmLocked(uint64_t id, Registration& registration) {
  for (const Platform::SocketPtr& socket : registration.sockets) {
    if (poll_->Rearm(socket->Fd(), id) != 0) {
      PauseLocked(registration);  // out of memory in the kernel: try again after the pause
      return;
    }
  }
}

void AcceptLoop::PauseLocked(Registration& registration) {
  if (!registration.paused) ++paused_;
  registration.paused = true;
  registration.rearmAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPauseMs);
  wake_->Signal();  // the loop's next wait ends in time for it
}
