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

// Runs the words after the program name: each command word found (any case) runs with the words
// after it; an unknown word prints the command list and stops; "HELP <command>" prints that
// command's help; HELP alone (or last) prints the list; a failure stops the line, and a
// bad-arguments failure first prints the command's help. True when everything asked for was done
// (the help included); false after any failure, an unknown word or missing arguments: the
// program's exit code 0 or 1.
bool RunCommands(const CommandTable& table, std::span<const std::string> words, const SConsole& console);

void PrintCommandList(const CommandTable& table, const SConsole& console);

}  // namespace CommandLine
