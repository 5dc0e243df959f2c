// Process state from the effective user id and /proc/<pid>/stat.
#include "platform/ProcessState.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace Platform {

bool RunsAsRoot() { return ::geteuid() == 0; }

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return false;
  // "pid (comm) S ...": the name may hold blanks and parentheses; the state follows the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace Platform
