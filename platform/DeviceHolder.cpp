// DeviceHolder: which process holds a device open, found through /proc.
#include "platform/DeviceHolder.h"

#include <dirent.h>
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

bool HoldsPath(const std::string& pid, const std::string& path) {
  const std::string fdDir = "/proc/" + pid + "/fd";
  DirPtr dir(::opendir(fdDir.c_str()));
  if (!dir) return false;
  char target[4096];
  while (const dirent* e = ::readdir(dir.get())) {
    if (!IsNumber(e->d_name)) continue;
    const std::string link = fdDir + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    if (path.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0) return true;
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
  DirPtr proc(::opendir("/proc"));
  if (!proc) return {};
  const std::string self = std::to_string(::getpid());
  while (const dirent* e = ::readdir(proc.get())) {
    if (!IsNumber(e->d_name) || self == e->d_name) continue;
    if (HoldsPath(e->d_name, path)) {
      std::string name = CommOf(e->d_name);
      if (!name.empty()) return name;
    }
  }
  return {};
}

}  // namespace Platform
