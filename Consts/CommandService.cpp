// CommandService: the command table, its help and the command-line loop.
#include "Consts/CommandService.h"

#include <algorithm>
#include <exception>

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Consts/ConnectionCommands.h"
#include "Consts/ConsoleTexts.h"
#include "Consts/ServiceCommands.h"

namespace CommandLine {
namespace {

// Folds only 'A' to 'Z', by adding 32 ('D' is 68 and becomes 'd', 100); every other byte,
// non-ASCII ones included, is compared unchanged, whatever the locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

template <class T>
SCommandEntry Entry(size_t minArguments, std::string_view help) {
  // The lambda captures nothing, so each call of make builds a new command object bound to the
  // console it is given.
  return {minArguments, [](const SConsole& console) { return std::make_unique<T>(console); }, help};
}

}  // namespace

bool SNoCaseLess::operator()(const std::string& a, const std::string& b) const {
  // "add", "Add" and "ADD" are equivalent keys, so a find with any case hits the entry; a word
  // that is a prefix orders first ("ADD" before "ADDX").
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

// minArguments counts the words after the command word: UPDATE needs a name and a source, so 2.
CommandTable BuildCommandTable() {
  CommandTable table;
  table.emplace("ADD", Entry<CAddConnection>(1, Texts::kHelpAdd));
  table.emplace("DELETE", Entry<CDeleteConnection>(1, Texts::kHelpDelete));
  table.emplace("DISABLE", Entry<CEnableService<false>>(0, Texts::kHelpDisable));
  table.emplace("ENABLE", Entry<CEnableService<true>>(0, Texts::kHelpEnable));
  table.emplace("HELP", Entry<CHelp>(0, Texts::kHelpHelp));
  table.emplace("INSTALL", Entry<CInstallService<true>>(0, Texts::kHelpInstall));
  table.emplace("UNINSTALL", Entry<CInstallService<false>>(0, Texts::kHelpUninstall));
  table.emplace("UPDATE", Entry<CUpdateConnection>(2, Texts::kHelpUpdate));
  return table;
}

void PrintCommandList(const CommandTable& table, const SConsole& console) {
  console.print(CommandListText(table, console));
}

std::string CommandListText(const CommandTable& table, const SConsole& console) {
  std::string text(Texts::kCommandListHead);
  for (const auto& [word, entry] : table) {
    // An object is built only to ask whether it is hidden; the map order makes the list
    // alphabetical regardless of case.
    if (entry.make(console)->IsHidden()) continue;
    text += FormatText(Texts::kCommandListItem, std::string_view(word));
  }
  text += Texts::kCommandListTail;
  return text;
}

namespace {

// Exact, case-sensitive match: "--HELP" is looked up as a command and reported as unknown.
bool AsksForHelp(std::string_view word) { return word == "--help" || word == "-h"; }

// A word that is no command: said on the errors, with the command list; a misuse.
int UnknownWord(const CommandTable& table, const SConsole& console, std::string_view word) {
  PrintError(console, FormatText(Texts::kUnknownCommand, word) + CommandListText(table, console) + "\n");
  return kExitMisuse;
}

}  // namespace

int RunCommands(const CommandTable& table, std::span<const std::string> words, const SConsole& console) {
  // "--help" (or -h) anywhere asks for the list, as it does of any tool, and runs nothing.
  for (const std::string& word : words) {
    // Every word is checked, arguments too: "DELETE -h" prints the list and deletes nothing.
    if (AsksForHelp(word)) {
      console.print(CommandListText(table, console) + "\n");
      return kExitDone;
    }
  }
  size_t index = 0;
  bool helpMode = false;
  // done stays true only while no command has marked itself failed; it decides the exit code.
  bool done = true;
  while (index < words.size()) {
    const auto found = table.find(words[index]);
    if (found == table.end()) return UnknownWord(table, console, words[index]);
    const SCommandEntry& entry = found->second;
    if (helpMode) {
      // One command's help ends help mode; the exit code still reflects the commands run before
      // it.
      console.print(std::string(entry.help) + (entry.help.ends_with('\n') ? "" : "\n"));
      return done ? kExitDone : kExitFailed;
    }
    const auto rest = words.subspan(index);
    try {
      // rest starts at the command word, so its size is at least 1 and the subtraction cannot
      // wrap; "UPDATE x" gives 1 < 2.
      if (rest.size() - 1 < entry.minArguments) {
        throw CRunTimeException(RunTimeCode::kBadArguments, 0, "too few arguments");
      }
      const auto command = entry.make(console);
      // The max keeps the loop moving if Execute returns 0; "DELETE a b" returns 3, which ends the
      // loop.
      index += std::max<size_t>(1, command->Execute(rest));
      done = done && !command->Failed();
    } catch (const CRunTimeException& e) {
      if (e.code == RunTimeCode::kBadArguments) {
        // A usage error: the command's help on the errors.
        PrintError(console, std::string(entry.help) + (entry.help.ends_with('\n') ? "" : "\n"));
        return kExitMisuse;
      }
      // Other codes stop the line without a message here; CPipeSession::Fail prints its line
      // before throwing.
      if (e.code != RunTimeCode::kHelpAsked) return kExitFailed;
      // Only the word that asked for help is skipped, so the next word is read as the command
      // whose help to print.
      ++index;
      helpMode = true;
    } catch (const std::exception& e) {
      PrintError(console, FormatText(Texts::kCommandFailed, std::string_view(e.what())));
      return kExitFailed;
    }
  }
  // The help word came last, with no command after it.
  if (helpMode) console.print(CommandListText(table, console) + "\n");
  return done ? kExitDone : kExitFailed;
}

}  // namespace CommandLine
