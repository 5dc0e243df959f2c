// ThreadStart: how the service starts its threads, and a seam that lets tests refuse one.
#pragma once

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace Platform {

// Throws std::system_error (resource_unavailable_try_again, as std::thread does at the process's
// or the system's thread limit) when a test asked for the next start of a thread of this name to
// fail (FailNextThreadStart); otherwise nothing.
void CheckThreadStart(std::string_view name);

// std::thread(args...) for a thread of the given name ("reader", "accept", "connect", "handshake",
// "deadline", "port wait", "port open"...). Throws std::system_error when the thread cannot be
// made, as std::thread does: every caller catches it and refuses the one thing it was starting.
template <class... Args>
std::thread StartThread(std::string_view name, Args&&... args) {
  CheckThreadStart(name);
  return std::thread(std::forward<Args>(args)...);
}

// For tests: the next `count` starts of a thread of this name fail as at the thread limit. Any
// thread; a later call for the same name replaces the count.
void FailNextThreadStart(std::string_view name, int count = 1);

}  // namespace Platform
