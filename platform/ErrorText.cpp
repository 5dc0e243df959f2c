// Texts of system error numbers, and Result built from them.
#include "platform/ErrorText.h"

#include <string.h>

#include "platform/Result.h"

namespace Platform {

std::string ErrnoText(int err) {
  const char* text = strerrordesc_np(err);
  if (text == nullptr) {
    return std::to_string(err);
  }
  return text;
}

Result Result::FromErrno(int err, const std::string& what) {
  return Fail(what + ": " + ErrnoText(err), err);
}

}  // namespace Platform
