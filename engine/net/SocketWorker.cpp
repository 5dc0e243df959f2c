// SocketWorker: starting a socket's thread, and waiting for its end.
#include "engine/net/SocketWorker.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/ThreadStart.h"

SocketWorkerPtr SocketWorker::Start(std::string_view name,
                                    std::function<void(const SocketWorkerPtr&)> body, int& error) {
  auto worker = std::make_shared<SocketWorker>();
  if (!worker->waker.Valid()) {
    // A waker that failed with no errno recorded is reported as EMFILE, so a null return always
    // comes with a nonzero error.
    error = worker->waker.Creation().error() != 0 ? worker->waker.Creation().error() : EMFILE;
    return nullptr;
  }
  try {
    // m is held until id is set, so a WaitDone from the new thread's body blocks on m until then,
    // sees its own id and returns at once.
    std::lock_guard<std::mutex> guard(worker->m);
    std::thread thread = Platform::StartThread(name, [worker, body = std::move(body)]() mutable {
      body(worker);
      body = nullptr;  // what the body holds (a socket's descriptors) goes before done is set
      worker->MarkDone();
    });
    worker->id = thread.get_id();
    thread.detach();
  } catch (const std::system_error& e) {
    error = e.code().value();
    return nullptr;
  }
  return worker;
}

void SocketWorker::MarkDone() {
  std::lock_guard<std::mutex> guard(m);
  done = true;
  cv.notify_all();
}

void SocketWorker::WaitDone(int ms) {
  std::unique_lock<std::mutex> lock(m);
  if (id == std::this_thread::get_id()) {
    return;
  }
  // Returns after ms even when done is still false; the void result leaves the caller unable to
  // tell the two apart.
  cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done; });
}
