// The connection list's item markup and line texts, as golden strings.
#include <gtest/gtest.h>

#include "ListPagesTestSupport.h"
#include "gui/pages/ConnListMarkup.h"
#include "gui/pages/HtmlText.h"

namespace Gui {
namespace {

using namespace Testing;
using GUIConnections::SStatusReport;

// One server connection is drawn closed and then open. The four lines below are identical in both;
// only the title and the item class differ.
TEST(ConnListMarkupTest, ServerItemClosedAndOpen) {
  CConnectionSettings s = Settings("COM3");
  s.localPort = 5002;
  s.maxConnections = 7;
  auto c = Make(EConnectionType::Server, "Lab", s);
  SStatusReport r;
  r.portState = 2;
  r.portSettings = "9600,N,8,1";
  r.serverState = 2;
  r.activeConnections = 1;
  r.sent = 2048;
  r.recv = 5;
  Status(c, r);
  // Within the lines, 2048 bytes is shown as "2.00 KB" and the active count as "1 / 7", from
  // maxConnections.
  const std::string lines =
      "  <div class=\"con_item_body\" id=\"\">\n"
      "    <ul>\n"
      "      <li class=\"con_param_click\" id=\"42_localport\"><span class=\"con_param_click\">COM3 [Real]: 9600-N-8-1</span></li>\n"
      "      <li class=\"con_param_click\" id=\"42_protocoltype\"><span class=\"con_param_click\">RAW, Server, 5002, Listening</span></li>\n"
      "      <li class=\"con_param_click\" id=\"42_active_conns\">Active connections: <span class=\"con_param_click\">  1 / 7 </span></li>\n"
      "      <li class=\"con_param_click\" id=\"42_sent\">Sent: <span class=\"con_param_click\">2.00 KB</span> / Received: <span class=\"con_param_click\">5 B</span></li>\n"
      "    </ul>\n"
      "  </div><br class=\"clearfloat\">\n"
      "</div>\n\n";
  // State 0 draws the closed item: plain "con_item" class and the right chevron.
  EXPECT_EQ(ConnListMarkup::Item("42", *c, 0),
            "<div class=\"con_item\" id=\"42\">\n"
            "  <div class=\"con_item_title\" id=\"\">\n"
            "     <a href=\"#open\" class=\"btn-open\"><i class=\"icon icon-chevron-right\"></i></a><span class=\"con_param_click\"><i class=\"icon icon-server\"></i>Lab</span>\n"
            "  </div>\n" + lines);
  // Open is drawn, the selection is not.
  EXPECT_EQ(ConnListMarkup::Item("42", *c, ConnListMarkup::kStateOpen | ConnListMarkup::kStateSelected),
            "<div class=\"con_item open\" id=\"42\">\n"
            "  <div class=\"con_item_title\" id=\"\">\n"
            "     <a href=\"#open\" class=\"btn-open\"><i class=\"icon icon-chevron-down\"></i></a><span class=\"con_param_click\"><i class=\"icon icon-server\"></i>Lab</span>\n"
            "  </div>\n" + lines);
}

TEST(ConnListMarkupTest, NamesAndPortsFromOutsideShowAsText) {
  // The port name, the connection name and the key below all contain markup characters. Each must
  // come out escaped and never as live markup.
  CConnectionSettings s = Settings("<b>&x");
  auto c = Make(EConnectionType::Client, "<img src=x onerror=alert(1)>", s);
  const std::string item = ConnListMarkup::Item("7\"8", *c, 0);
  EXPECT_NE(item.find("<i class=\"icon icon-client\"></i>&lt;img src=x onerror=alert(1)&gt;</span>"), std::string::npos);
  EXPECT_NE(item.find("&lt;b&gt;&amp;x [Real]: Closed"), std::string::npos);
  // A quote in the key is escaped inside the id attributes, which are built as key plus suffix.
  EXPECT_NE(item.find("id=\"7&quot;8_sent\""), std::string::npos);
  // No unescaped "<img" may appear anywhere in the item.
  EXPECT_EQ(item.find("<img"), std::string::npos);
}

TEST(ConnListMarkupTest, LinesOfEachKindAndState) {
  struct Case {
    const char* what;
    EConnectionType kind;
    CConnectionSettings settings;
    SStatusReport report;
    int line;
    std::string expected;
  };
  // Each case starts from Settings("COM1") and applies only its own change, so cases share no
  // state.
  auto with = [](auto change) {
    CConnectionSettings s = Settings("COM1");
    change(s);
    return s;
  };
  auto report = [](auto change) {
    SStatusReport r;
    change(r);
    return r;
  };
  // `none` is a generic no-op, so it serves both the settings and the report builders.
  const auto none = [](auto&) {};
  // From the expected "1 / 2", `up` counts as active and `down` does not.
  const GUIConnections::SRemoteHostReport up{"h", 5001, 1, 0, 0, {}};
  const GUIConnections::SRemoteHostReport down{"h2", 5002, 0, 0, 0, {}};
  // Port names of 13 characters are kept whole. Longer ones are cut to 10 characters plus "...",
  // counted in characters rather than bytes, as the umlaut case shows.
  const std::vector<Case> cases = {
      {"virtual port created", EConnectionType::Client, with([](auto& s) { s.isVirtual = true; }),
       report([](auto& r) { r.portState = 1; }), 0, "COM1 [Virtual]: Created"},
      {"port name of 13 kept", EConnectionType::Client, with([](auto& s) { s.comPort = "ABCDEFGHIJKLM"; }),
       report(none), 0, "ABCDEFGHIJKLM [Real]: Closed"},
      {"port name of 14 cut", EConnectionType::Client, with([](auto& s) { s.comPort = "ABCDEFGHIJKLMN"; }),
       report(none), 0, "ABCDEFGHIJ... [Real]: Closed"},
      {"cut counts characters", EConnectionType::Client, with([](auto& s) { s.comPort = "ÄÖÜÄÖÜÄÖÜÄÖÜÄÖ"; }),
       report(none), 0, "ÄÖÜÄÖÜÄÖÜÄ... [Real]: Closed"},
      {"telnet server full", EConnectionType::Server, with([](auto& s) { s.isRaw = false; }),
       report([](auto& r) { r.serverState = 3; }), 1, "Telnet, Server, 5001, Full"},
      {"client connected", EConnectionType::Client, with(none), report([&](auto& r) { r.hosts = {up}; }), 1,
       "RAW, Client, Connected"},
      {"udp with local port", EConnectionType::Udp, with([](auto& s) { s.hasLocalPort = true; s.localPort = 6000; }),
       report([](auto& r) { r.serverState = 2; }), 1, "UDP RAW, Listening, 6000"},
      {"udp first host port", EConnectionType::Udp, with([](auto& s) { s.hosts = {{"a", 7000}, {"b", 7001}}; }),
       report([](auto& r) { r.serverState = 2; }), 1, "UDP RAW, Listening, 7000"},
      {"udp in error shows no port", EConnectionType::Udp, with([](auto& s) { s.hasLocalPort = true; }),
       report([](auto& r) { r.serverState = 4; }), 1, "UDP RAW, Error"},
      {"udp without port or hosts", EConnectionType::Udp, with(none), report([](auto& r) { r.serverState = 2; }), 1,
       "UDP RAW, Listening"},
      {"client active of hosts", EConnectionType::Client, with([](auto& s) { s.hosts = {{"h", 5001}, {"h2", 5002}}; }),
       report([&](auto& r) { r.hosts = {up, down}; }), 2, "Active connections: <span class=\"con_param_click\"> 1 / 2</span>"},
      {"udp active", EConnectionType::Udp, with(none), report([&](auto& r) { r.hosts = {up}; }), 2,
       "Active connections: <span class=\"con_param_click\">  1 </span>"},
  };
  for (const Case& k : cases) {
    auto c = Make(k.kind, "n", k.settings);
    Status(c, k.report);
    std::string expected = k.expected;
    if (k.line < 2)
      expected = "<span class=\"con_param_click\">" + expected + "</span>";
    EXPECT_EQ(ConnListMarkup::Line(*c, k.line), expected) << k.what;
  }
}

TEST(ConnListMarkupTest, EmptyListTexts) {
  // The empty-list text depends only on whether the link is up.
  EXPECT_EQ(ConnListMarkup::EmptyList(false),
            "<h5 class=\"list-empty\">The Pontivar service is not running. Start it by pressing \"Turn on Pvx\" on the "
            "toolbar.</h5>");
  EXPECT_EQ(ConnListMarkup::EmptyList(true), "<h5 class=\"list-empty\">You haven't created any connections yet.</h5>");
}

TEST(ConnListMarkupTest, SavedStateFromClass) {
  // An empty or plain class gives state 0.
  EXPECT_EQ(ConnListMarkup::StateFromClass(""), 0);
  EXPECT_EQ(ConnListMarkup::StateFromClass("con_item"), 0);
  EXPECT_EQ(ConnListMarkup::StateFromClass("con_item open"), 4);
  EXPECT_EQ(ConnListMarkup::StateFromClass("con_item active"), 2);
  // Open alone gives 4 and active alone gives 2, so a class with both gives their sum, 6.
  EXPECT_EQ(ConnListMarkup::StateFromClass("con_item open active"), 6);
}

}  // namespace
}  // namespace Gui
