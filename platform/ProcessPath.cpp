// The path of the running program, read from /proc/self/exe.
#include "platform/ProcessPath.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace Platform {

std::string SelfExePath() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace Platform
