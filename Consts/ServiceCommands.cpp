// INSTALL, UNINSTALL, ENABLE, DISABLE and HELP through the service-control interface.
#include "Consts/ServiceCommands.h"

#include <cerrno>
#include <optional>

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Consts/ConsoleTexts.h"
#include "platform/TextFile.h"

namespace CommandLine {
namespace {

// The prefix is matched with starts_with, so its case counts.
constexpr std::string_view kPathOption = "/PATH=";

struct SPathOption {
  std::optional<std::string> path;
  size_t used = 0;  // option words
};

// Scanning starts at index 1 because word 0 is the command's own word. Each matching word adds one
// to used, and a bare "/PATH=" that takes the next word adds two. A later option replaces an
// earlier path. For example, {INSTALL, /PATH=, /opt/x} gives path "/opt/x" and used 2.
SPathOption ReadPathOption(std::span<const std::string> words) {
  SPathOption option;
  for (size_t i = 1; i < words.size(); ++i) {
    if (!words[i].starts_with(kPathOption)) continue;
    ++option.used;
    if (words[i] == kPathOption && i + 1 < words.size()) {
      option.path = words[++i];
      ++option.used;
    } else {
      option.path = words[i].substr(kPathOption.size());
    }
  }
  return option;
}

std::string Line(std::string_view format, const Platform::Result& result) {
  return FormatText(format, std::string_view(result.message()));
}

}  // namespace

template <bool kInstall>
size_t CInstallService<kInstall>::Execute(std::span<const std::string> words) {
  const SPathOption option = ReadPathOption(words);
  const auto control = console_.makeServiceControl();
  if constexpr (kInstall) {
    // Without the option, the console's own program path is installed.
    const std::string path = option.path.value_or(console_.programPath);
    const Platform::Result installed = control->Install(path);
    if (installed.ok()) {
      Print(Texts::kInstalled);
    } else if (installed.error() == EEXIST && option.path) {
      // The file is checked first so that a missing path gets its own line rather than a
      // service-control error.
      if (!Platform::FileExists(path)) {
        PrintFailure(Texts::kPathMissing);
      } else if (!control->SetProgramPath(path).ok()) {
        PrintFailure({});  // no line, as before; the exit code tells
      }
    } else {
      Fail(Line(Texts::kCannotInstall, installed), RunTimeCode::kSystemCall);
    }
  } else {
    const Platform::Result removed = control->Remove();
    if (!removed.ok()) Fail(Line(Texts::kCannotUninstall, removed), RunTimeCode::kSystemCall);
    Print(Texts::kUninstalled);
  }
  // Only the command's word and the option words are consumed. For the example above this returns
  // 3.
  return 1 + option.used;
}

template <bool kEnable>
size_t CEnableService<kEnable>::Execute(std::span<const std::string>) {
  const auto control = console_.makeServiceControl();
  if constexpr (kEnable) {
    // A failed Start throws before the start type is touched.
    const Platform::Result started = control->Start();
    if (!started.ok()) Fail(Line(Texts::kCannotStart, started), RunTimeCode::kSystemCall);
    const Platform::Result enabled = control->SetStartType(Platform::EStartType::Auto);
    if (enabled.ok()) {
      Print(Texts::kEnabled);
    } else {
      PrintFailure(Line(Texts::kCannotEnable, enabled));
    }
  } else {
    const Platform::Result stopped = control->Stop();
    // A failed Stop throws, so the start type is left as it was.
    if (!stopped.ok()) Fail(Line(Texts::kCannotDisable, stopped), RunTimeCode::kSystemCall);
    // Its failure prints no line of its own; the exit code tells.
    if (!control->SetStartType(Platform::EStartType::Demand).ok()) PrintFailure({});
    Print(Texts::kDisabled);
  }
  return 1;
}

size_t CHelp::Execute(std::span<const std::string>) {
  // HELP always ends the run through the exception, carrying kHelpAsked.
  throw CRunTimeException(RunTimeCode::kHelpAsked, 0, "help");
}

// The member bodies live in this file, so each used specialization is instantiated here.
template class CInstallService<true>;
template class CInstallService<false>;
template class CEnableService<true>;
template class CEnableService<false>;

}  // namespace CommandLine
