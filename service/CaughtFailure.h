// CaughtFailure: the reason that a boundary of the service gives for an exception it caught.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// The reason shown for a caught exception that is no std::exception.
inline constexpr std::string_view kUnknownFailure = "unknown error";

// The reason of a caught standard exception: its what(), or kUnknownFailure when that is empty.
inline std::string CaughtFailureText(const std::exception& e) {
  const char* const what = e.what();
  return what != nullptr && *what != '\0' ? std::string(what) : std::string(kUnknownFailure);
}
