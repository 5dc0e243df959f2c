// OpenWatcher: one inotify instance and one thread that tell many waiters when anyone opens or
// closes the files they watch.
#include "platform/OpenWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Platform {

std::shared_ptr<OpenWatcher> OpenWatcher::Shared() {
  static const std::shared_ptr<OpenWatcher> shared = std::make_shared<OpenWatcher>();
  return shared;
}

OpenWatcher::OpenWatcher() = default;

OpenWatcher::~OpenWatcher() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ != nullptr) stop_->Signal();
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
  if (inotify_ >= 0) ::close(inotify_);
}

Result OpenWatcher::StartLocked() {
  if (thread_.joinable()) return Result::Ok();
  if (inotify_ < 0) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return Result::FromErrno(errno, "inotify");
  }
  if (stop_ == nullptr) {
    auto stop = std::make_unique<WakeEvent>();
    if (!stop->Valid()) return stop->Creation();
    stop_ = std::move(stop);
  }
  try {
    thread_ = std::thread(&OpenWatcher::Run, this);
  } catch (const std::system_error& e) {
    return Result::Fail(std::string("inotify thread: ") + e.what(), e.code().value());
  }
  return Result::Ok();
}

OpenWatcher::Watched OpenWatcher::Watch(const std::string& path, WakeEvent& notice) {
  Watched out;
  std::lock_guard<std::mutex> lock(mutex_);
  if (Result r = StartLocked(); !r) {
    out.result = r;
    return out;
  }
  const int wd = ::inotify_add_watch(inotify_, path.c_str(), IN_OPEN | IN_CLOSE);
  if (wd < 0) {
    out.result = Result::FromErrno(errno, "inotify " + path);
    return out;
  }
  out.id = ++lastId_;
  entries_[out.id] = Entry{wd, &notice};
  byWd_[wd].push_back(out.id);
  return out;
}

void OpenWatcher::Unwatch(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  const int wd = it->second.wd;
  entries_.erase(it);
  const auto ids = byWd_.find(wd);
  if (ids == byWd_.end()) return;  // the kernel dropped the watch (the file went away)
  std::erase(ids->second, id);
  if (ids->second.empty()) {
    byWd_.erase(ids);
    // EINVAL when the kernel dropped it already (the file went away): nothing left to do.
    ::inotify_rm_watch(inotify_, wd);
  }
}

size_t OpenWatcher::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void OpenWatcher::DispatchLocked(int wd, uint32_t mask) {
  if (wd < 0 || (mask & IN_Q_OVERFLOW) != 0) {
    for (auto& [id, entry] : entries_) entry.notice->Signal();
    return;
  }
  const auto it = byWd_.find(wd);
  if (it == byWd_.end()) return;  // removed while its events were queued
  for (const uint64_t id : it->second) entries_[id].notice->Signal();
  if ((mask & IN_IGNORED) != 0) {
    // The kernel dropped the watch (the file went away): a later Unwatch has nothing to remove.
    // Watch descriptors are handed out in rising order, so this one is not anybody else's yet.
    for (const uint64_t id : it->second) entries_[id].wd = -1;
    byWd_.erase(it);
  }
}

void OpenWatcher::Run() {
  int fd;
  int stop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = inotify_;
    stop = stop_->Fd();
  }
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if ((p[1].revents & POLLIN) != 0) return;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;  // EAGAIN: all read
      std::lock_guard<std::mutex> lock(mutex_);
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        DispatchLocked(e->wd, e->mask);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
}

}  // namespace Platform
