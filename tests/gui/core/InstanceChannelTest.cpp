// The second start's request to the running pvx, and the page of a start-up refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "gui/core/InstanceChannel.h"
#include "gui/frame/RefusalWindow.h"
#include "platform/UnixServer.h"
#include "support/TempFolder.h"

namespace PvxTest {
namespace {

using namespace std::chrono_literals;

// A running pvx answers and runs its show step; nothing listening, or a listener that never
// answers (a hung pvx), is "no" within the time given.
TEST(InstanceChannel, ASecondStartReachesTheRunningOneOrLearnsItCannot) {
  TempFolder temp;
  const std::string path = temp / "pontivar.sock";
  EXPECT_FALSE(Gui::AskRunningInstanceToShow(path, 5s)) << "nothing listens";

  std::atomic<int> shown{0};
  {
    Gui::CInstanceChannel channel([&] { ++shown; });
    ASSERT_TRUE(channel.Start(path).ok());
    EXPECT_TRUE(Gui::AskRunningInstanceToShow(path, 5s));
    EXPECT_EQ(shown.load(), 1);
    EXPECT_TRUE(Gui::AskRunningInstanceToShow(path, 5s)) << "each later start is served too";
    EXPECT_EQ(shown.load(), 2);
  }

  struct Silent final : Platform::CUnixServer {
    Silent() : CUnixServer(Platform::SocketKind::Seqpacket) {}
    ~Silent() override { Stop(); }
    bool OnData(std::string_view) override { return true; }
  } silent;
  ASSERT_TRUE(silent.Start(path).ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Gui::AskRunningInstanceToShow(path, 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The text is shown as text: markup in it is escaped, line ends become breaks, and the URL holds
// nothing a command line or the URL parser could split on.
TEST(RefusalPage, ShowsTheTextAsTextInOneSelfContainedUrl) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Pontivar GUI requires Chromium 102 or higher.\r\nPlease update.",
       "Pontivar GUI requires Chromium 102 or higher.<br>Please update."},
      {"<script>alert(1)</script> & \"x\" 'y'", "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot; &#39;y&#39;"},
      {"one\ntwo\r\rthree", "one<br>two<br><br>three"},
  };
  for (const auto& c : cases) {
    const std::string url = Gui::RefusalPageUrl(c.text);
    const std::string prefix = "data:text/html;charset=utf-8,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    EXPECT_EQ(url.find_first_of(" \r\n#?&<>\"'", prefix.size()), std::string::npos) << url;
    const std::string page = PercentDecoded(url.substr(prefix.size()));
    EXPECT_NE(page.find("<p id=\"refusal\">" + c.shown + "</p>"), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace PvxTest
