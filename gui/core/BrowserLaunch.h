// How the front end opens its window: the browser command line, and the rule that closing the
// window ends the program after a grace period while a reload does not.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui/core/UiLoop.h"

namespace Gui {

// The command that shows `url` as an application window of at least 1000 x 750 with its own
// profile in `profileDir` (a private folder the caller made). argv[0] is `browser`.
std::vector<std::string> BrowserCommand(const std::string& browser, const std::string& url,
                                        const std::string& profileDir);

// Watches the shell page's session: when it closes and no new one opens within `grace` (a reload
// reopens at once), `onGone` runs on the loop's thread. Loop's thread only.
class ShellLifetime {
 public:
  ShellLifetime(UiLoop& loop, std::chrono::milliseconds grace, std::function<void()> onGone);
  ~ShellLifetime();
  ShellLifetime(const ShellLifetime&) = delete;
  ShellLifetime& operator=(const ShellLifetime&) = delete;

  // Feed every bridge event of the shell page here ({"ev": "open"} and {"ev": "closed"} matter).
  void OnShellEvent(const std::string& ev);

 private:
  static constexpr unsigned kGraceTimer = 1;
  UiLoop& loop_;
  const TargetId target_;
  const std::chrono::milliseconds grace_;
  std::function<void()> onGone_;
};

}  // namespace Gui
