// CCmdOperation: the base of the console tool's commands, and the console they run against.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/ServiceControl.h"

namespace CommandLine {

// What the commands reach outside themselves; tests replace each part.
struct SConsole {
  std::function<void(std::string_view)> print;  // the console's output
  std::function<void(std::string_view)> printError;  // its errors; unset: print
  std::function<std::unique_ptr<Platform::CServiceControl>()> makeServiceControl;
  std::string pipePath;                          // the service's control socket
  std::chrono::milliseconds pipeWait{10000};     // bound on each wait of a transaction
  std::string programPath;                       // this program, for INSTALL without "/PATH="
};

// Output to stdout, errors to stderr, Platform::MakeServiceControl, the control socket of the
// environment, this program's own path.
SConsole DefaultConsole();

// Writes an error line of the console: to printError, or to print when that is unset.
void PrintError(const SConsole& console, std::string_view text);

// One command run on one command line. words[0] is the command word; Execute returns how many
// words it used, its own word included. A failure prints its line (to the errors) and throws
// CRunTimeException whose code says what happened (RunTimeCode): kBadArguments makes the caller
// print the command's help, kHelpAsked turns help mode on, any other code ends the command line. A
// failure that lets the command go on (a missing source of ADD) prints its line through
// PrintFailure; Failed() then says so.
class CCmdOperation {
 public:
  explicit CCmdOperation(const SConsole& console) : console_(console) {}
  virtual ~CCmdOperation() = default;
  CCmdOperation(const CCmdOperation&) = delete;
  CCmdOperation& operator=(const CCmdOperation&) = delete;

  virtual size_t Execute(std::span<const std::string> words) = 0;
  virtual bool IsHidden() const { return false; }
  // True when a part of the command failed without stopping it.
  bool Failed() const { return failed_; }

 protected:
  void Print(std::string_view text) const { console_.print(text); }
  void PrintError(std::string_view text) const { CommandLine::PrintError(console_, text); }
  // Prints the line of a failure that lets the command go on (nothing when empty) to the errors;
  // Failed() is true from then on.
  void PrintFailure(std::string_view line) {
    failed_ = true;
    if (!line.empty()) PrintError(line);
  }
  // Prints the line and throws CRunTimeException with the code.
  [[noreturn]] void Fail(std::string_view line, int32_t code) const;

  const SConsole& console_;

 private:
  bool failed_ = false;
};

// "/XML=" or "/PATH=" style options: the rest of the word after the prefix, compared without or
// with regard to case.
bool HasPrefixNoCase(std::string_view word, std::string_view prefix);

}  // namespace CommandLine
