// ThreadStart: how the service starts its threads, and a seam that lets tests refuse one.
#include "platform/ThreadStart.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace Platform {
namespace {

std::atomic<bool> g_armed{false};  // any failure asked for: the common path takes no lock
std::mutex g_threadRefusalsMutex;
std::map<std::string, int, std::less<>>& Refusals() {  // guarded by g_threadRefusalsMutex
  static std::map<std::string, int, std::less<>> refusals;
  return refusals;
}

}  // namespace

void CheckThreadStart(std::string_view name) {
  if (!g_armed.load()) return;
  std::lock_guard<std::mutex> lock(g_threadRefusalsMutex);
  auto& refusals = Refusals();
  const auto found = refusals.find(name);
  if (found == refusals.end() || found->second <= 0) return;
  if (--found->second == 0) refusals.erase(found);
  throw std::system_error(EAGAIN, std::generic_category(), "thread start refused for a test");
}

void FailNextThreadStart(std::string_view name, int count) {
  std::lock_guard<std::mutex> lock(g_threadRefusalsMutex);
  if (count > 0) {
    Refusals()[std::string(name)] = count;
  } else {
    Refusals().erase(std::string(name));
  }
  g_armed.store(!Refusals().empty());
}

}  // namespace Platform
