// The browser command line and the shell window's lifetime.
#include "gui/core/BrowserLaunch.h"

namespace Gui {

std::vector<std::string> BrowserCommand(const std::string& browser, const std::string& url,
                                        const std::string& profileDir) {
  return {browser,
          "--app=" + url,
          "--user-data-dir=" + profileDir,
          "--window-size=1000,750",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync"};
}

ShellLifetime::ShellLifetime(UiLoop& loop, std::chrono::milliseconds grace,
                             std::function<void()> onGone)
    : loop_(loop), target_(loop.AddTarget()), grace_(grace), onGone_(std::move(onGone)) {}

ShellLifetime::~ShellLifetime() { loop_.RemoveTarget(target_); }

void ShellLifetime::OnShellEvent(const std::string& ev) {
  if (ev == "open") {
    loop_.KillTimer(target_, kGraceTimer);
  } else if (ev == "closed") {
    loop_.SetTimer(target_, kGraceTimer, grace_, [this] {
      loop_.KillTimer(target_, kGraceTimer);
      if (onGone_)
        onGone_();
    });
  }
}

}  // namespace Gui
