// Result: the outcome of an operation that may fail, with the error number and a message saying why.
#pragma once

#include <string>
#include <utility>

namespace Platform {

// A small value type: ok() or a failure carrying an errno-style number (0 when none applies) and
// a human-readable message. Cheap to copy; never throws.
class Result {
 public:
  Result() = default;  // success

  static Result Ok() { return Result(); }
  static Result Fail(std::string message, int error = 0) {
    Result r;
    r.ok_ = false;
    r.error_ = error;
    r.message_ = std::move(message);
    return r;
  }
  // A failure from an errno value: "<what>: <text of err>".
  static Result FromErrno(int err, const std::string& what);

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  int error() const { return error_; }
  const std::string& message() const { return message_; }

 private:
  bool ok_ = true;
  int error_ = 0;
  std::string message_;
};

}  // namespace Platform
