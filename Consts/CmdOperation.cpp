// CCmdOperation: the console's default parts and the shared failure path of the commands.
#include "Consts/CmdOperation.h"

#include <cstdio>

#include "Common/RunTimeException.h"
#include "platform/Paths.h"
#include "platform/ProcessPath.h"

namespace CommandLine {

SConsole DefaultConsole() {
  SConsole console;
  // Each write is flushed at once, so stdout and stderr lines keep their order when both go to one
  // terminal.
  console.print = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  console.printError = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  // Wrapped in a lambda, so each call builds a new service control.
  console.makeServiceControl = [] { return Platform::MakeServiceControl(); };
  console.pipePath = Platform::ControlPipePath();
  console.programPath = Platform::SelfExePath();
  return console;
}

void PrintError(const SConsole& console, std::string_view text) {
  if (console.printError) {
    console.printError(text);
  } else {
    console.print(text);
  }
}

void CCmdOperation::Fail(std::string_view line, int32_t code) const {
  // An empty line prints nothing, yet the exception is still thrown and carries the code.
  if (!line.empty()) PrintError(line);
  throw CRunTimeException(code, 0, std::string(line));
}

// ASCII-only case folding: "/xml=a.xml" matches "/XML=". A word shorter than the prefix is false
// before any comparison.
bool HasPrefixNoCase(std::string_view word, std::string_view prefix) {
  if (word.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Adding 32 maps 'A'..'Z' onto 'a'..'z'. Every other byte, including non-ASCII, is compared
    // unchanged.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(word[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace CommandLine
