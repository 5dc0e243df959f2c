// SharedLibrary: a plug-in library loaded by absolute path, with its exports looked up by name.
#pragma once

#include <string>

#include "platform/Result.h"

namespace Platform {

// Owns one dlopen handle; move-only; closing it (Close or the destructor) unloads the library when
// no other holder in the process has it open. Not synchronised: one owner uses it at a time.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Closes what is held, then opens path with every symbol bound now (RTLD_NOW | RTLD_LOCAL), so a
  // library that lacks something it needs fails here and not at its first call. path must be
  // absolute and name a regular file, not a symbolic link, owned by root or by the process's
  // effective user and writable by neither its group nor others; its folder must be a directory
  // (not a link) held the same way, so that no one else can put another file in its place.
  // Failure: nothing is held and the message says why (the loader's own text included).
  Result Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

  // The address of an exported symbol, or null when the library lacks it (or none is held).
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace Platform
