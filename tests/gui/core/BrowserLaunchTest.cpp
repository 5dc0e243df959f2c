// The browser command line and the rule that a closed window ends the program but a reload does not.
#include "gui/core/BrowserLaunch.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

namespace Gui {
namespace {

using namespace std::chrono_literals;

TEST(BrowserLaunchTest, OpensAnAppWindowWithItsOwnProfileAndSize) {
  auto argv = BrowserCommand("/usr/bin/chromium", "http://127.0.0.1:5/launch?t=ab", "/tmp/p x");
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ("/usr/bin/chromium", argv[0]);
  auto has = [&](const std::string& a) { return std::find(argv.begin(), argv.end(), a) != argv.end(); };
  EXPECT_TRUE(has("--app=http://127.0.0.1:5/launch?t=ab"));
  EXPECT_TRUE(has("--user-data-dir=/tmp/p x"));  // one argument: no shell in between
  EXPECT_TRUE(has("--window-size=1000,750"));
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
