// SharedLibrary: dlopen with the file checks that keep a writable or odd file from being loaded.
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace Platform {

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
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return Result::FromErrno(errno, "plug-in " + path);
  }
  if (!S_ISREG(info.st_mode)) {
    return Result::Fail("plug-in is not a regular file: " + path, EINVAL);
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Result::Fail("plug-in is writable by group or others: " + path, EPERM);
  }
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
