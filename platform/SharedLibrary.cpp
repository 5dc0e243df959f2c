// SharedLibrary: dlopen with the file checks that keep a writable or odd file from being loaded.
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace Platform {
namespace {

// Owned by root or by the user the service runs as, and writable by no one else.
Result Trusted(const struct stat& info, const std::string& what) {
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return Result::Fail(what + " is owned by user " + std::to_string(info.st_uid) +
                            ", not by root or the service's user",
                        EPERM);
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Result::Fail(what + " is writable by group or others", EPERM);
  }
  return Result::Ok();
}

}  // namespace

SharedLibrary::~SharedLibrary() { Close(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Result SharedLibrary::Open(const std::string& path) {
  Close();
  if (path.empty() || path.front() != '/') {
    return Result::Fail("plug-in path is not absolute: " + path, EINVAL);
  }
  const std::string folder = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return Result::FromErrno(errno, "plug-in folder " + folder);
  }
  if (!S_ISDIR(info.st_mode)) {
    return Result::Fail("plug-in folder is not a directory (or is a symbolic link): " + folder, EPERM);
  }
  if (Result trusted = Trusted(info, "plug-in folder " + folder); !trusted) return trusted;
  // O_NOFOLLOW: a link is refused wherever it points; the checks below see the file itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return Result::Fail("plug-in is a symbolic link: " + path, EPERM);
    return Result::FromErrno(errno, "plug-in " + path);
  }
  const int statted = ::fstat(fd, &info);
  const int statError = errno;
  ::close(fd);
  if (statted != 0) return Result::FromErrno(statError, "plug-in " + path);
  if (!S_ISREG(info.st_mode)) {
    return Result::Fail("plug-in is not a regular file: " + path, EPERM);
  }
  if (Result trusted = Trusted(info, "plug-in " + path); !trusted) return trusted;
  // The folder admits no one else, so the file checked is the file loaded.
  ::dlerror();  // clear a stale message
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    return Result::Fail("cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown"));
  }
  return Result::Ok();
}

void SharedLibrary::Close() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

void* SharedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) {
    return nullptr;
  }
  return ::dlsym(handle_, name);
}

}  // namespace Platform
