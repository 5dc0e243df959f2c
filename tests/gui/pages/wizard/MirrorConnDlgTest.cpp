// The mirror request page: the counterpart of each kind, the request as a listener receives it
// (without this machine's secrets), the diagram, the selector and the failure paths.
#include <gtest/gtest.h>

#include "../../core/ConnManagerFixture.h"
#include "Common/CommandParser.h"
#include "WizardTestSupport.h"
#include "connections/ConnectionElement.h"
#include "gui/pages/MirrorConnDlg.h"
#include "gui/pages/PageType.h"
#include "support/OneShotReceiver.h"
#include "support/RecordingDialogs.h"

namespace Gui {
namespace {

using namespace WizardTesting;

TEST(MirrorCounterpartTest, EachKindGetsItsOtherEnd) {
  struct Case {
    const char* what;
    EConnectionType kind;
    uint16_t localPort;
    std::vector<CHostEntry> hosts;
    EConnectionType wantKind;
    uint16_t wantPort;
    std::vector<CHostEntry> wantHosts;
  };
  // A client's counterpart is a server listening on the first host's port (7000) with the hosts
  // kept, or on the client's own port when it has no hosts; a server's counterpart is a client
  // with the single host a-host at the server's port; a UDP counterpart listens on the first
  // host's port (6002) and sends to a-host at the local port (6001).
  const std::vector<Case> cases = {
      {"client: B listens where A connects", EConnectionType::Client, 5001, {{"b-host", 7000}, {"c", 7001}},
       EConnectionType::Server, 7000, {{"b-host", 7000}, {"c", 7001}}},
      {"client without hosts keeps its port", EConnectionType::Client, 5005, {}, EConnectionType::Server, 5005, {}},
      {"server: B connects to A's port", EConnectionType::Server, 5001, {{"old", 1}}, EConnectionType::Client, 5001,
       {{"a-host", 5001}}},
      {"udp: B receives where A sends, sends to A's own port", EConnectionType::Udp, 6001, {{"b-host", 6002}},
       EConnectionType::Udp, 6002, {{"a-host", 6001}}},
  };
  for (const Case& c : cases) {
    CConnectionSettings local;
    local.name = "Mine";
    local.comPort = "COM3";
    local.baudRate = 19200;
    local.isRaw = false;
    local.localPort = c.localPort;
    local.hosts = c.hosts;
    local.useProxy = true;
    local.proxyAuth = true;
    local.proxyUser = "me";
    local.proxyPassword = "proxy-secret";
    local.authenticate = true;
    local.authPassword = "auth-secret";
    // The counterpart takes the given port name, virtual flag and host name; the checks below
    // expect the name "mirrored", while baud rate and protocol come from the local settings.
    const auto out = CMirrorConnDlg::BuildCounterpart(c.kind, local, "COM12", true, "a-host");
    EXPECT_EQ(c.wantKind, out.kind) << c.what;
    EXPECT_EQ(c.wantPort, out.settings.localPort) << c.what;
    EXPECT_EQ(c.wantHosts, out.settings.hosts) << c.what;
    EXPECT_EQ("COM12", out.settings.comPort) << c.what;
    EXPECT_TRUE(out.settings.isVirtual) << c.what;
    EXPECT_EQ("mirrored", out.settings.name) << c.what;
    EXPECT_EQ(19200, out.settings.baudRate) << c.what;
    EXPECT_FALSE(out.settings.isRaw) << c.what;
    EXPECT_TRUE(out.settings.useProxy && out.settings.proxyAuth && out.settings.authenticate) << c.what;
    // The proxy and authentication switches stay on, but the user name and both passwords come out
    // empty.
    EXPECT_EQ("", out.settings.proxyUser + out.settings.proxyPassword + out.settings.authPassword) << c.what;
  }
}

// The elements the page uses; the port field shaped as the select-styling script leaves it.
const char* kMirrorDoc =
    "<html><body><div id=\"change_status\">0</div><input type=\"button\" id=\"accept\"><input type=\"button\" "
    "id=\"edit\"><table id=\"infograph\" class=\"infographics client_wait\"><tr><td id=\"host_view_text\"></td>"
    "<td id=\"link_punct_text\"></td><td id=\"remote_host_view_text\"></td></tr></table>"
    "<input type=\"text\" id=\"remote_host\" value=\"localhost\">"
    "<div class=\"jNiceSelectWrapper\"><div class=\"jNiceSelectText\"><input id=\"id_19\"><span></span></div>\n"
    "<div class=\"jNiceSelectList\"><ul id=\"list\"></ul></div></div>"
    "<input type=\"checkbox\" id=\"isVirtualPort\" value=\"1\" checked></body></html>";

// Three connections, one of each kind; Line A carries a proxy user and two passwords so the send
// test can check that none of them reach the receiver.
struct MirrorFixture : PvxTest::ConnManagerFixture {
  UiLoop loop;
  FakeDocument doc{PageUrl("mirror.html"), kMirrorDoc};
  RecordingMainWindow window{loop};
  TestSupport::RecordingDialogs dialogs;
  TestSupport::ScopedDialogs scoped{dialogs};
  TestPeers::OneShotReceiver receiver;
  std::unique_ptr<CMirrorConnDlg> page;

  void SetUp() override {
    CConnectionSettings client = PvxTest::Record("Line A", "COM3");
    client.hosts = {{"b-host", 7000}};
    client.proxyUser = "me";
    client.proxyPassword = "proxy-secret";
    client.authPassword = "auth-secret";
    CConnectionSettings server = PvxTest::Record("Listener", "COM4", 5001);
    server.isVirtual = true;
    CConnectionSettings udp = PvxTest::Record("Datagrams", "COM5", 6001);
    udp.hosts = {{"u-host", 6002}};
    SetModel({{EConnectionType::Client, client}, {EConnectionType::Server, server}, {EConnectionType::Udp, udp}});
    ConnManagerFixture::SetUp();
    Linked();
    page = std::make_unique<CMirrorConnDlg>(loop, doc, *manager);
    page->SetMainWindow(window.target);
    // Mirror requests go to the local one-shot receiver instead of a real listener.
    page->SetMirrorPort(receiver.Port());
    page->SetConnectTimeout(std::chrono::seconds(10));
    // The document-ready event makes the page fill its port selector.
    page->HandleEvent(Json{{"ev", "ready"}, {"url", PageUrl("mirror.html")}});
  }
  // The page takes a numeric id, so the manager's id text is parsed; an unknown name records a
  // failure and returns 0.
  std::int64_t IdOf(const std::string& name) {
    for (const auto& entry : manager->GetConnections())
      if (entry.connection->GetName() == name) return std::stoll(entry.id.Text());
    ADD_FAILURE() << name;
    return 0;
  }
  std::string Html(const std::string& id) {
    DocBatch b;
    auto html = b.GetHtml(b.ById(id));
    return doc.Run(b).TextAt(html);
  }
  std::string Attr(const std::string& id, const std::string& name) { return doc.Get(doc.ElementById(id), name).get<std::string>(); }
  void Click(const std::string& id) {
    for (const Json& event : doc.ClickEvents(id)) page->HandleEvent(event);
  }
};

TEST_F(MirrorFixture, SelectorOffersNinetyEightPortsWithTheFirstSelected) {
  const auto& items = page->Selector().Items();
  // 98 ports from COM1 to COM98; COM2 follows COM1 and COM98 comes last, which plain text order
  // would not give.
  ASSERT_EQ(98u, items.size());
  EXPECT_EQ("COM1", items.begin()->first);
  EXPECT_EQ("COM2", std::next(items.begin())->first);
  EXPECT_EQ("COM98", items.rbegin()->first);
  EXPECT_EQ("COM1", page->Selector().GetValue());
  // A second document completion adds nothing.
  page->HandleEvent(Json{{"ev", "ready"}, {"url", PageUrl("mirror.html")}});
  // A second ready event leaves the list with 98 entries rather than doubling it.
  EXPECT_EQ(98u, doc.Children(doc.ElementById("list")).size());
}

TEST_F(MirrorFixture, DiagramShowsBothSidesByKind) {
  struct Case {
    const char* name;
    const char* graph;
    const char* local;
    const char* link;
    const char* remote;
  };
  // The right side uses the selector's COM1, the checked virtual box, and the kind of the
  // counterpart.
  for (const Case& c : std::vector<Case>{
           {"Line A", "infographics client_connected", "COM3 [Real], Client", "TCP/IP", "COM1 [Virtual], Server"},
           {"Listener", "infographics server_connected", "COM4 [Virtual], Server", "TCP/IP", "COM1 [Virtual], Client"},
           {"Datagrams", "infographics udp wait", "COM5 [Real], UDP", "UDP/IP", "COM1 [Virtual], UDP"}}) {
    page->UpdateHtmlContent(IdOf(c.name));
    EXPECT_EQ(c.graph, Attr("infograph", "class")) << c.name;
    EXPECT_EQ(c.local, Html("host_view_text")) << c.name;
    EXPECT_EQ(c.link, Html("link_punct_text")) << c.name;
    EXPECT_EQ(c.remote, Html("remote_host_view_text")) << c.name;
  }
  // After the UDP case the remote host field holds that connection's first host.
  EXPECT_EQ("u-host", Attr("remote_host", "value"));
  // A port chosen from the list and the box cleared change the right side.
  page->HandleEvent(Json{{"ev", "navigate"}, {"url", PageUrl("mirror.html") + "#id_19nv_comcom12"}});
  doc.Set(doc.ElementById("isVirtualPort"), "value", "0");
  Click("isVirtualPort");
  EXPECT_EQ("COM12 [Real], UDP", Html("remote_host_view_text"));
}

TEST_F(MirrorFixture, SendDeliversTheServerCounterpartWithoutSecrets) {
  page->UpdateHtmlContent(IdOf("Line A"));
  // The remote host field starts with Line A's first host.
  EXPECT_EQ("b-host", Attr("remote_host", "value"));
  doc.Set(doc.ElementById("remote_host"), "value", "127.0.0.1");
  page->HandleEvent(Json{{"ev", "navigate"}, {"url", PageUrl("mirror.html") + "#id_19nv_comcom12"}});
  ActivityWatch activity;
  Click("edit");
  const auto text = receiver.Receive();
  ASSERT_TRUE(text.has_value());
  // None of Line A's passwords appear in the sent text.
  EXPECT_EQ(std::string::npos, text->find("secret"));
  const auto parser = Common::CCommandParser::Parse(*text);
  ASSERT_TRUE(parser);
  EXPECT_EQ("MIRROR", parser->GetType());
  CConnectionSettings got;
  const auto read = GUIConnections::ReadMirrorConnection(*parser, got);
  ASSERT_TRUE(read.kind.has_value());
  EXPECT_EQ(EConnectionType::Server, *read.kind);
  EXPECT_EQ("COM12", got.comPort);
  EXPECT_TRUE(got.isVirtual);
  // Port 7000 is Line A's first host port, where the server counterpart listens.
  EXPECT_EQ(7000, got.localPort);
  EXPECT_EQ("", got.proxyUser);
  const auto lines = activity.Lines();
  ASSERT_EQ(1u, lines.size());
  // One activity line names the sending connection, and no box is shown.
  EXPECT_TRUE(lines[0].ends_with("Mirror request was sent successfully by Line A")) << lines[0];
  EXPECT_TRUE(dialogs.boxes.empty());
  // "Cancel" goes back to the information page of the same connection.
  Click("accept");
  EXPECT_EQ((std::vector<RecordingMainWindow::Go>{{kPageInfo, std::to_string(IdOf("Line A"))}}), window.goes);
}

TEST_F(MirrorFixture, FailuresAreOneActivityLineOrABadPortBox) {
  page->UpdateHtmlContent(IdOf("Listener"));
  struct Case {
    std::string host;
    uint16_t port;
  };
  // An empty host and a port with nothing listening each fail with one activity line and no box.
  for (const Case& c : std::vector<Case>{{"", receiver.Port()}, {"127.0.0.1", TestPeers::UnusedPort()}}) {
    doc.Set(doc.ElementById("remote_host"), "value", c.host);
    page->SetMirrorPort(c.port);
    ActivityWatch activity;
    Click("edit");
    const auto lines = activity.Lines();
    ASSERT_EQ(1u, lines.size()) << c.host;
    EXPECT_NE(std::string::npos, lines[0].find("Sending mirror request failed. Error  ")) << lines[0];
  }
  EXPECT_TRUE(dialogs.boxes.empty());

  doc.Set(doc.ElementById("remote_host"), "value", "127.0.0.1");
  page->SetMirrorPort(receiver.Port());
  // A port name with a space is refused: one error box with the rule, one activity line, and
  // nothing reaches the receiver.
  doc.Set(doc.ElementById("id_19"), "value", "COM 1");
  ActivityWatch activity;
  Click("edit");
  ASSERT_EQ(1u, dialogs.boxes.size());
  EXPECT_EQ(BoxIcon::Error, dialogs.boxes[0].icon);
  EXPECT_EQ("Port name must contain the following symbols: a-z, A-Z, 1-9, _", dialogs.boxes[0].text);
  ASSERT_EQ(1u, activity.Lines().size());
  EXPECT_FALSE(receiver.Receive(0).has_value());
}

}  // namespace
}  // namespace Gui
