// DeviceHolder: which process holds a device open, found through /proc.
#include "platform/DeviceHolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace Platform {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsNumber(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Whether the process has the file `device` names open. Files are compared by device and inode,
// not by path: a pty of another devpts instance (a container, a test's namespace) may have the
// same path and be another device.
bool HoldsFile(const std::string& pid, const struct stat& device) {
  const std::string fdDir = "/proc/" + pid + "/fd";
  DirPtr dir(::opendir(fdDir.c_str()));
  if (!dir) return false;
  while (const dirent* e = ::readdir(dir.get())) {
    if (!IsNumber(e->d_name)) continue;
    struct stat held{};
    if (::stat((fdDir + "/" + e->d_name).c_str(), &held) != 0) continue;
    if (held.st_dev == device.st_dev && held.st_ino == device.st_ino) return true;
  }
  return false;
}

std::string CommOf(const std::string& pid) {
  char buf[kHolderNameLimit + 1];
  FILE* f = std::fopen(("/proc/" + pid + "/comm").c_str(), "re");
  if (f == nullptr) return {};
  const size_t n = std::fread(buf, 1, kHolderNameLimit, f);
  std::fclose(f);
  std::string name(buf, n);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name;
}

}  // namespace

std::string ProcessHoldingDevice(const std::string& path) {
  struct stat device{};
  if (::stat(path.c_str(), &device) != 0) return {};
  DirPtr proc(::opendir("/proc"));
  if (!proc) return {};
  const std::string self = std::to_string(::getpid());
  while (const dirent* e = ::readdir(proc.get())) {
    if (!IsNumber(e->d_name) || self == e->d_name) continue;
    if (HoldsFile(e->d_name, device)) {
      std::string name = CommOf(e->d_name);
      if (!name.empty()) return name;
    }
  }
  return {};
}

}  // namespace Platform
