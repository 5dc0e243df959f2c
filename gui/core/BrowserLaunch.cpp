// The browser command line, the browser start watch, the texts of a window that cannot open and
// the shell window's lifetime.
#include "gui/core/BrowserLaunch.h"

#include <deque>

namespace Gui {

std::vector<std::string> BrowserCommand(const std::string& browser, const std::string& url,
                                        const std::string& profileDir, bool withoutSandbox) {
  // Each argument is a separate element, so the URL and the profile path need no quoting; the
  // fixed flags suppress first-run and default-browser prompts, background networking, component
  // updates and sync.
  std::vector<std::string> command = {browser,
                                      "--app=" + url,
                                      "--user-data-dir=" + profileDir,
                                      "--window-size=1000,750",
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync"};
  // --no-sandbox is only ever the last argument.
  if (withoutSandbox) command.push_back("--no-sandbox");
  return command;
}

namespace {

constexpr const char* kNoBrowserAdvice =
    "Or run pvx --no-browser and open the address it prints in a browser.";

}  // namespace

std::string BrowserMissingText(const std::string& browser) {
  return "pvx cannot open its window: the browser program \"" + browser +
         "\" was not found.\nInstall Chromium (as root: apt-get install chromium), or name the "
         "browser program in PVX_CHROMIUM.\n" +
         kNoBrowserAdvice;
}

std::string BrowserEndedText(const std::string& browser, const std::string& display,
                             const std::string& lastOutput) {
  std::string text = "pvx cannot open its window: the browser \"" + browser +
                     "\" ended before showing it.\nCheck that this user may open windows on the "
                     "display \"" +
                     display + "\" (DISPLAY, XAUTHORITY).\n" + kNoBrowserAdvice;
  // The browser's output comes after the advice, and only when there is some.
  if (!lastOutput.empty()) text += "\nThe browser's last words:\n" + lastOutput;
  return text;
}

std::string PageNotOpenedText(const std::string& url, bool noBrowser, bool asRoot,
                              const std::string& reason) {
  const std::string open = "To read it, open " + url + " in your browser.";
  // noBrowser is checked before asRoot, and `reason` appears only in the last text.
  if (noBrowser) return "pvx runs without a browser of its own (--no-browser). " + open;
  if (asRoot)
    return "pvx runs as root, and it does not open pages from the web in a browser without its "
           "sandbox. " + open;
  return "pvx could not start the browser: " + reason + ". " + open;
}

// Lines are split on '\n', and one trailing '\r' is stripped from each. Empty lines are skipped,
// and a deque keeps a sliding window of the last `count`. For "a\r\n\nb\nc" with count 2, the
// lines are a, (empty), b, c: the window holds a,b and then b,c, giving "b\nc".
std::string LastLines(const std::string& text, size_t count) {
  std::deque<std::string> kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    kept.push_back(std::move(line));
    // With count 0 each line is dropped as soon as it is added, giving an empty string.
    if (kept.size() > count) kept.pop_front();
  }
  std::string joined;
  for (const std::string& line : kept) joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

BrowserStartWatch::BrowserStartWatch(UiLoop& loop, int pid, std::chrono::milliseconds poll,
                                     std::chrono::milliseconds grace,
                                     std::function<bool(int)> running,
                                     std::function<void()> onFailed)
    : loop_(loop),
      target_(loop.AddTarget()),
      pid_(pid),
      grace_(grace),
      running_(std::move(running)),
      onFailed_(std::move(onFailed)) {
  // The watch has two phases. The poll timer keeps firing while the process runs; once it has
  // ended, polling stops and the grace timer starts. An "open" during the grace period calls Stop,
  // so onFailed never runs.
  loop_.SetTimer(target_, kPollTimer, poll, [this] {
    if (running_(pid_)) return;
    loop_.KillTimer(target_, kPollTimer);
    loop_.SetTimer(target_, kGraceTimer, grace_, [this] {
      // Stop runs first so that the grace timer cannot fire again, and onFailed runs only once.
      Stop();
      if (onFailed_) onFailed_();
    });
  });
}

BrowserStartWatch::~BrowserStartWatch() { loop_.RemoveTarget(target_); }

void BrowserStartWatch::Stop() {
  watching_ = false;
  loop_.KillTimer(target_, kPollTimer);
  loop_.KillTimer(target_, kGraceTimer);
}

void BrowserStartWatch::OnShellEvent(const std::string& ev) {
  // Only the first "open" while watching matters; every other event is ignored.
  if (ev == "open" && watching_) Stop();
}

ShellLifetime::ShellLifetime(UiLoop& loop, std::chrono::milliseconds grace,
                             std::function<void()> onGone)
    : loop_(loop), target_(loop.AddTarget()), grace_(grace), onGone_(std::move(onGone)) {}

ShellLifetime::~ShellLifetime() { loop_.RemoveTarget(target_); }

void ShellLifetime::OnShellEvent(const std::string& ev) {
  // A reload sends "closed" and then "open". The "open" kills the grace timer that the "closed"
  // started, so onGone does not run.
  if (ev == "open") {
    loop_.KillTimer(target_, kGraceTimer);
  } else if (ev == "closed") {
    loop_.SetTimer(target_, kGraceTimer, grace_, [this] {
      // The timer is killed in its own handler, as the poll timer is, so onGone runs once for each
      // close.
      loop_.KillTimer(target_, kGraceTimer);
      if (onGone_)
        onGone_();
    });
  }
}

}  // namespace Gui
