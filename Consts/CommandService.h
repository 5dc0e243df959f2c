// CommandService: the console tool's command table and the loop that runs a command line.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "Consts/CmdOperation.h"

namespace CommandLine {

// Orders command words without regard to ASCII case.
struct SNoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// One command: how many words it needs after its own (fewer is a bad-arguments failure), the
// factory of its object, and the help HELP prints for it.
struct SCommandEntry {
  size_t minArguments = 0;
  std::function<std::unique_ptr<CCmdOperation>(const SConsole&)> make;
  std::string_view help;
};

using CommandTable = std::map<std::string, SCommandEntry, SNoCaseLess>;

// ADD, DELETE, DISABLE, ENABLE, HELP, INSTALL, UNINSTALL, UPDATE.
CommandTable BuildCommandTable();

// The exit codes of a command line, as shell tools have them: everything asked for was done (the
// help included), a command failed, or the line itself is wrong (an unknown word, missing
// arguments).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitMisuse = 2;

// Runs the words after the program name: each command word found (any case) runs with the words
// after it; "--help" or "-h" anywhere prints the command list to the output and runs nothing; an
// unknown word says so and prints the command list, both on the errors, and stops (kExitMisuse);
// "HELP <command>" prints that command's help; HELP alone (or last) prints the list; a failure
// stops the line (kExitFailed), and missing arguments print the command's help on the errors
// (kExitMisuse). Returns the program's exit code.
int RunCommands(const CommandTable& table, std::span<const std::string> words, const SConsole& console);

// The command list, without a line end.
std::string CommandListText(const CommandTable& table, const SConsole& console);
void PrintCommandList(const CommandTable& table, const SConsole& console);

}  // namespace CommandLine
