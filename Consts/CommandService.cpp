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

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

template <class T>
SCommandEntry Entry(size_t minArguments, std::string_view help) {
  return {minArguments, [](const SConsole& console) { return std::make_unique<T>(console); }, help};
}

}  // namespace

bool SNoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

CommandTable BuildCommandTable() {
  CommandTable table;
  table.emplace("ADD", Entry<CAddConnection>(1, Texts::kHelpAdd));
  table.emplace("DELETE", Entry<CDeleteConnection>(1, Texts::kHelpDelete));
  table.emplace("DISABLE", Entry<CEnableService<false>>(0, Texts::kHelpDisable));
  table.emplace("ENABLE", Entry<CEnableService<true>>(0, Texts::kHelpEnable));
  table.emplace("HELP", Entry<CHelp>(0, {}));
  table.emplace("INSTALL", Entry<CInstallService<true>>(0, Texts::kHelpInstall));
  table.emplace("UNINSTALL", Entry<CInstallService<false>>(0, Texts::kHelpUninstall));
  table.emplace("UPDATE", Entry<CUpdateConnection>(2, Texts::kHelpUpdate));
  return table;
}

void PrintCommandList(const CommandTable& table, const SConsole& console) {
  std::string text(Texts::kCommandListHead);
  for (const auto& [word, entry] : table) {
    if (entry.make(console)->IsHidden()) continue;
    text += FormatText(Texts::kCommandListItem, std::string_view(word));
  }
  text += Texts::kCommandListTail;
  console.print(text);
}

bool RunCommands(const CommandTable& table, std::span<const std::string> words, const SConsole& console) {
  size_t index = 0;
  bool helpMode = false;
  bool done = true;
  while (index < words.size()) {
    const auto found = table.find(words[index]);
    if (found == table.end()) {
      PrintCommandList(table, console);
      return false;
    }
    const SCommandEntry& entry = found->second;
    if (helpMode) {
      console.print(entry.help);
      return done;
    }
    const auto rest = words.subspan(index);
    try {
      if (rest.size() - 1 < entry.minArguments) {
        throw CRunTimeException(RunTimeCode::kBadArguments, 0, "too few arguments");
      }
      const auto command = entry.make(console);
      index += std::max<size_t>(1, command->Execute(rest));
      done = done && !command->Failed();
    } catch (const CRunTimeException& e) {
      if (e.code == RunTimeCode::kBadArguments) {
        console.print(entry.help);
        return false;
      }
      if (e.code != RunTimeCode::kHelpAsked) return false;
      ++index;
      helpMode = true;
    } catch (const std::exception& e) {
      console.print(FormatText(Texts::kCommandFailed, std::string_view(e.what())));
      return false;
    }
  }
  if (helpMode) PrintCommandList(table, console);
  return done;
}

}  // namespace CommandLine
