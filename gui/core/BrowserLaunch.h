// How the front end opens its window: the browser command line, the watch on a browser that ends
// before its window opened, what pvx says then, and the rule that closing the window ends the
// program after a grace period while a reload does not.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui/core/UiLoop.h"

namespace Gui {

// The command that shows `url` as an application window of at least 1000 x 750 with its own
// profile in `profileDir` (a private folder the caller made). argv[0] is `browser`. With
// `withoutSandbox` (for a pvx running as root, where Chromium refuses to start inside its sandbox)
// "--no-sandbox" is added; the window shows only pvx's own pages.
std::vector<std::string> BrowserCommand(const std::string& browser, const std::string& url,
                                        const std::string& profileDir, bool withoutSandbox);

// What pvx says when it cannot open its window: the browser program was not found, or it ended
// before the window opened (`display` the DISPLAY it was given, `lastOutput` the end of what it
// printed, shown below the advice when not empty). Each text names the cause and what to do.
std::string BrowserMissingText(const std::string& browser);
std::string BrowserEndedText(const std::string& browser, const std::string& display,
                             const std::string& lastOutput);
// What pvx says in place of opening a web page (`url`, the user manual) that it does not open
// itself: with `noBrowser` it has no browser of its own to open it in; as root (`asRoot`) it does not
// show a page from the web in a browser without its sandbox; otherwise the browser did not start,
// for `reason`. Each text gives the address to open by hand.
std::string PageNotOpenedText(const std::string& url, bool noBrowser, bool asRoot,
                              const std::string& reason);
// The last `count` lines of `text` that are not empty, joined by line feeds.
std::string LastLines(const std::string& text, size_t count);

// Watches the browser that should open the shell window, from its start until the shell page
// opens. When the browser process has ended and no page opened within `grace` after (a browser
// that hands the window to one already running with the profile ends at once, and that window
// opens soon after), `onFailed` runs once on the loop's thread. `running(pid)` tells whether the
// process still runs; it is asked every `poll`. Loop's thread only.
class BrowserStartWatch {
 public:
  BrowserStartWatch(UiLoop& loop, int pid, std::chrono::milliseconds poll,
                    std::chrono::milliseconds grace, std::function<bool(int)> running,
                    std::function<void()> onFailed);
  ~BrowserStartWatch();
  BrowserStartWatch(const BrowserStartWatch&) = delete;
  BrowserStartWatch& operator=(const BrowserStartWatch&) = delete;

  // Feed every bridge event of the shell page here: {"ev": "open"} ends the watch.
  void OnShellEvent(const std::string& ev);
  bool Watching() const { return watching_; }

 private:
  static constexpr unsigned kPollTimer = 1;
  static constexpr unsigned kGraceTimer = 2;
  void Stop();
  UiLoop& loop_;
  const TargetId target_;
  const int pid_;
  const std::chrono::milliseconds grace_;
  std::function<bool(int)> running_;
  std::function<void()> onFailed_;
  bool watching_ = true;
};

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
