// CpvxApp: the front end's start-up and shut-down: browser check, single instance, updater, link to
// the service, the bridge with the shell and the nine pages, the main window, and the browser
// window.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/InstanceLock.h"
#include "platform/Result.h"

namespace Gui {

class CFreshgrader;

inline constexpr const char* kAnotherInstanceText =
    "Another instance of Pontivar is already running. It is not possible to run two instances of "
    "the program at "
    "the same time.";

// The shell's report of its page area, "WIDTH,HEIGHT" in two whole numbers; none when the text is
// anything else.
std::optional<std::pair<int, int>> ParseLayoutSize(std::string_view text);

class CpvxApp {
 public:
  struct Options {
    bool ignoreInstance = false;  // "/ignore-instance": run even while another instance runs
    bool noBrowser = false;  // "--no-browser": print "URL <launch url>" instead of opening Chromium
    std::string browser;  // the Chromium program; default PVX_CHROMIUM or "chromium" (looked up in
                          // PATH when it holds no '/')
    std::string updaterPath;      // default <plug-in folder>/libfreshgrade.so
  };
  // Reads the arguments after the program name. Unknown words are refused (nullopt, `error` set).
  static std::optional<Options> ParseArguments(const std::vector<std::string>& words,
                                               std::string& error);

  explicit CpvxApp(Options options);
  ~CpvxApp();
  CpvxApp(const CpvxApp&) = delete;
  CpvxApp& operator=(const CpvxApp&) = delete;

  // The single-instance rule on the lock file: true when this process may run. `message` gets the
  // text to show when it may not (or, with the ignore flag, when the lock could not be taken).
  static bool CheckSingleInstance(Platform::CInstanceLock& lock, const std::string& path,
                                  bool ignore, std::string& message);

  // Runs the program until the window closes or a stop signal arrives; returns the exit code.
  int Run();

 private:
  // Shows a start-up refusal on the error output and, unless pvx runs without a browser, in a
  // small window of its own: the browser's when `browserRuns`, else a plain X notice.
  void Refuse(const std::string& text, bool browserRuns = true) const;
  // Where the browser of the main window writes what it prints.
  static std::string BrowserOutputPath();

  Options options_;
  Platform::CInstanceLock instance_;
  std::shared_ptr<CFreshgrader> updater_;
};

}  // namespace Gui
