// The browser command line and the rule that a closed window ends the program but a reload does not.
#include "gui/core/BrowserLaunch.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

namespace Gui {
namespace {

using namespace std::chrono_literals;

TEST(BrowserLaunchTest, OpensAnAppWindowWithItsOwnProfileAndSize) {
  auto argv =
      BrowserCommand("/usr/bin/chromium", "http://127.0.0.1:5/launch?t=ab", "/tmp/p x", false);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ("/usr/bin/chromium", argv[0]);
  auto has = [&](const std::string& a) { return std::find(argv.begin(), argv.end(), a) != argv.end(); };
  EXPECT_TRUE(has("--app=http://127.0.0.1:5/launch?t=ab"));
  EXPECT_TRUE(has("--user-data-dir=/tmp/p x"));  // one argument: no shell in between
  EXPECT_TRUE(has("--window-size=1000,750"));
  EXPECT_FALSE(has("--no-sandbox"));
  // As root Chromium starts only without its sandbox.
  const auto asRoot = BrowserCommand("/usr/bin/chromium", "http://127.0.0.1:5/", "/tmp/p", true);
  EXPECT_NE(std::find(asRoot.begin(), asRoot.end(), "--no-sandbox"), asRoot.end());
}

TEST(BrowserLaunchTest, AWindowThatCannotOpenSaysWhyAndWhatToDo) {
  const std::string missing = BrowserMissingText("chromium");
  EXPECT_NE(missing.find("\"chromium\" was not found"), std::string::npos) << missing;
  EXPECT_NE(missing.find("apt-get install chromium"), std::string::npos) << missing;
  EXPECT_NE(missing.find("PVX_CHROMIUM"), std::string::npos) << missing;
  EXPECT_NE(missing.find("--no-browser"), std::string::npos) << missing;

  const std::string ended = BrowserEndedText("/usr/bin/chromium", ":7", "Missing X server");
  EXPECT_NE(ended.find("ended before showing it"), std::string::npos) << ended;
  EXPECT_NE(ended.find("\":7\""), std::string::npos) << ended;
  EXPECT_EQ(ended.size() - std::string("Missing X server").size(), ended.rfind("Missing X server"));
  EXPECT_EQ(std::string::npos, BrowserEndedText("b", ":0", "").find("last words"));

  const struct {
    std::string text;
    size_t count;
    std::string last;
  } cases[] = {
      {"a\nb\nc\n", 2, "b\nc"},
      {"a\r\n\r\n\nb", 5, "a\nb"},  // blank lines and CRs do not count
      {"only", 3, "only"},
      {"", 3, ""},
      {"a\nb", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.last, LastLines(c.text, c.count)) << c.text;

  // A page pvx does not open names the address and why, whichever way it was not opened.
  const std::string url = "https://example.org/guide/";
  const struct {
    bool noBrowser, asRoot;
    std::string why;
  } notOpened[] = {{true, true, "--no-browser"}, {false, true, "as root"}, {false, false, "No such file"}};
  for (const auto& c : notOpened) {
    const std::string text = PageNotOpenedText(url, c.noBrowser, c.asRoot, "No such file");
    EXPECT_NE(text.find("open " + url), std::string::npos) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
  }
}

// Events are fed from a posted message, as the bridge's sink does.
struct Harness {
  UiLoop loop;
  TargetId t = loop.AddTarget();
  MessageId ev = UiLoop::RegisterMessage("BrowserLaunchTest.Event");
  int gone = 0;
  Harness() {
    loop.On(t, ev, [this](const Message& m) -> std::int64_t {
      auto name = std::any_cast<std::string>(m.payload);
      if (name == "reload") {  // the page closes and reopens before any timer could run
        shell->OnShellEvent("closed");
        shell->OnShellEvent("open");
        loop.SetTimer(t, 9, 0ms, [this] { loop.Quit(); });  // due together with a grace of 0
      } else
        shell->OnShellEvent(name);
      return 0;
    });
  }
  std::unique_ptr<ShellLifetime> shell;
  void Feed(std::initializer_list<const char*> events) {
    for (const char* e : events)
      loop.Post(t, Message{ev, 0, 0, std::string(e)});
  }
};

TEST(BrowserLaunchTest, AClosedWindowEndsTheProgramAfterTheGracePeriod) {
  Harness h;
  h.shell = std::make_unique<ShellLifetime>(h.loop, 0ms, [&] {
    ++h.gone;
    h.loop.Quit();
  });
  h.Feed({"open", "closed"});
  h.loop.Run();
  EXPECT_EQ(1, h.gone);
}

TEST(BrowserLaunchTest, AReloadWithinTheGracePeriodKeepsItRunning) {
  Harness h;
  h.shell = std::make_unique<ShellLifetime>(h.loop, 0ms, [&] { ++h.gone; });
  h.Feed({"open", "reload"});
  h.loop.Run();
  EXPECT_EQ(0, h.gone);
}

}  // namespace
}  // namespace Gui

namespace Gui {
namespace {

// A browser that runs while `alive` says so; the watch is fed shell events from posted messages.
struct WatchHarness {
  UiLoop loop;
  TargetId t = loop.AddTarget();
  MessageId ev = UiLoop::RegisterMessage("BrowserLaunchTest.WatchEvent");
  bool alive = true;
  int failed = 0;
  std::unique_ptr<BrowserStartWatch> watch;
  explicit WatchHarness(std::chrono::milliseconds grace) {
    watch = std::make_unique<BrowserStartWatch>(
        loop, 42, 1ms, grace, [this](int pid) { return pid == 42 && alive; }, [this] {
          ++failed;
          loop.Quit();
        });
    loop.On(t, ev, [this](const Message& m) -> std::int64_t {
      const auto name = std::any_cast<std::string>(m.payload);
      if (name == "end")
        alive = false;
      else if (name == "quit")
        loop.Quit();
      else
        watch->OnShellEvent(name);
      return 0;
    });
  }
  void Post(const char* name, std::chrono::milliseconds after = 0ms) {
    loop.SetTimer(t, static_cast<unsigned>(after.count()) + 100, after, [this, name, after] {
      loop.KillTimer(t, static_cast<unsigned>(after.count()) + 100);
      loop.Post(t, Message{ev, 0, 0, std::string(name)});
    });
  }
};

TEST(BrowserLaunchTest, ABrowserThatEndsWithoutAWindowIsReportedOnceAfterTheGrace) {
  WatchHarness h(20ms);
  h.Post("end");
  h.Post("quit", 5000ms);  // bound: the report quits long before
  h.loop.Run();
  EXPECT_EQ(1, h.failed);
  EXPECT_FALSE(h.watch->Watching());
}

TEST(BrowserLaunchTest, AWindowThatOpensEndsTheWatch) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, int>> events;  // name, after ms
  } cases[] = {
      {"opened while the browser runs, which then ends", {{"open", 0}, {"end", 10}}},
      // A browser handing the window to one already running on the profile ends at once.
      {"the browser ended and the window opened within the grace", {{"end", 0}, {"open", 30}}},
  };
  for (const auto& c : cases) {
    WatchHarness h(2000ms);
    for (const auto& [name, after] : c.events) h.Post(name, std::chrono::milliseconds(after));
    h.Post("quit", 300ms);
    h.loop.Run();
    EXPECT_EQ(0, h.failed) << c.what;
    EXPECT_FALSE(h.watch->Watching()) << c.what;
  }
}

}  // namespace
}  // namespace Gui
