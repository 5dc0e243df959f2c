// The incoming requests page on its real document against a fake service: the table (escaped), the
// policy radios, and accept, decline and edit with the service's replies judged.
#include <gtest/gtest.h>

#include "../../core/ConnManagerFixture.h"
#include "WizardTestSupport.h"
#include "gui/pages/IncomingRequestsDlg.h"
#include "gui/pages/PageType.h"
#include "support/RecordingDialogs.h"

namespace Gui {
namespace {

using namespace WizardTesting;

// The name doubles as the row id in the request table, so Request("12", ...) yields a row with id
// "12"; every field other than the name, port, local port, virtual flag and hosts comes from
// PvxTest::Record.
CConnectionSettings Request(const std::string& name, const std::string& port, bool isVirtual,
                            std::vector<CHostEntry> hosts, uint16_t localPort = 5001) {
  CConnectionSettings s = PvxTest::Record(name, port, localPort);
  s.isVirtual = isVirtual;
  s.hosts = std::move(hosts);
  return s;
}

TEST(IncomingRequestTableTest, RowsShowKindPortPeerAndProtocolWithRemoteTextEscaped) {
  CConnectionSettings telnet = Request("77", "COM9", false, {}, 4000);
  telnet.isRaw = false;
  // Three rows cover a client with one host, a server switched to Telnet, and a UDP row whose
  // name, port and host carry quotes and tags that must come out escaped.
  const std::string html = CIncomingRequestsDlg::RequestTable({
      {EConnectionType::Client, Request("12", "COM3", true, {{"H", 5001}})},
      {EConnectionType::Server, telnet},
      {EConnectionType::Udp, Request("a\"b", "<i>x</i>", false, {{"<img src=x>", 9}})},
  });
  EXPECT_NE(std::string::npos, html.find("class=\"param_table\""));
  // A client row shows its peer as host:port ("H:5001") and the virtual flag as "[Virtual]" with
  // port="virtual".
  EXPECT_NE(std::string::npos, html.find("<tr id=\"12\">\n<td hosttype=\"client\">Client</td><td  port=\"virtual\">"
                                         "COM3 [Virtual]</td><td>H:5001</td><td protocol=\"raw\">RAW</td></tr>\n"));
  // A server row shows only its local port (4000) in the peer cell, and isRaw false gives "Telnet"
  // with protocol="telnet".
  EXPECT_NE(std::string::npos, html.find("<td hosttype=\"server\">Server</td><td  port=\"real\">COM9 [Real]</td>"
                                         "<td>4000</td><td protocol=\"telnet\">Telnet</td>"));
  // The quote in the name is escaped inside the id attribute, and the tags in the port and host
  // are escaped in the cell text, so no raw "<img" may appear anywhere in the output.
  EXPECT_NE(std::string::npos, html.find("<tr id=\"a&quot;b\">"));
  EXPECT_NE(std::string::npos, html.find("&lt;i&gt;x&lt;/i&gt; [Real]</td><td>&lt;img src=x&gt;:9</td>"));
  EXPECT_EQ(std::string::npos, html.find("<img"));
  // The table ends with the closing tags and no trailing newline.
  EXPECT_TRUE(html.ends_with("</tbody>\n</table>"));
  // With no requests a separate table is used, with its own class and a placeholder line.
  EXPECT_NE(std::string::npos, CIncomingRequestsDlg::EmptyTable().find("No incoming connections"));
  EXPECT_NE(std::string::npos, CIncomingRequestsDlg::EmptyTable().find("class=\"param_table2\""));
}

// The page runs against the real incoming.html; message boxes go to the recorder while the fixture
// lives, and service replies are built from the fields below.
struct IncomingFixture : PvxTest::ConnManagerFixture {
  UiLoop loop;
  FakeDocument doc{PageUrl("incoming.html"), ReadResource("incoming.html")};
  RecordingMainWindow window{loop};
  TestSupport::RecordingDialogs dialogs;
  TestSupport::ScopedDialogs scoped{dialogs};
  std::unique_ptr<CIncomingRequestsDlg> page;

  std::mutex replyMutex;  // guards the three below
  PvxTest::ConnectionList pending;
  std::string option = "1";
  std::string answerReply = Common::SuccessReplyText();
  std::string selected;  // the row the user selected ("" none)

  void SetUp() override {
    ConnManagerFixture::SetUp();
    // The fake service answers by request type: GETMIRRORLIST with the pending requests, GETLIST
    // with the model, GETOPTION with on-mirror-request set to option, ACCEPT and DECLINE with
    // answerReply, and anything else with success. GETLIST takes modelMutex while replyMutex is
    // already held.
    service.SetHandler([this](const std::string& type, const std::string&) -> std::optional<std::string> {
      std::lock_guard<std::mutex> lock(replyMutex);
      if (type == "GETMIRRORLIST") return PvxTest::MakeListReply(pending);
      if (type == "GETLIST") {
        std::lock_guard<std::mutex> modelLock(modelMutex);
        return PvxTest::MakeListReply(model);
      }
      if (type == "GETOPTION") return PvxTest::MakeOptionReply("GETOPTION", {{"on-mirror-request", option}});
      if (type == "ACCEPT" || type == "DECLINE") return answerReply;
      return Common::SuccessReplyText();
    });
    page = std::make_unique<CIncomingRequestsDlg>(loop, doc, *manager);
    page->SetMainWindow(window.target);
    doc.Define("bind_all_items", [](const std::vector<std::string>&) -> Json { return "true"; });
    // A null Json stands for no selected row; the accept test below relies on this to send
    // nothing.
    doc.Define("gettableselectrow", [this](const std::vector<std::string>&) -> Json {
      return selected.empty() ? Json() : Json(selected);
    });
    // Checks the radio and clicks it, as the page script does.
    doc.Define("setradioval", [this](const std::vector<std::string>& args) -> Json {
      // The radio value is 1-based and the element ids are 0-based: value "3" clicks
      // RadioGroup1_2. Because the click reaches the page, setting the radio during a refresh also
      // runs the radio's own handler, which sends SETOPTION.
      const std::string id = "RadioGroup1_" + std::to_string(std::stoi(args.at(1)) - 1);
      for (const Json& event : doc.ClickEvents(id)) page->HandleEvent(event);
      return "true";
    });
  }
  void SetPending(PvxTest::ConnectionList list) {
    std::lock_guard<std::mutex> lock(replyMutex);
    pending = std::move(list);
  }
  // Recorded requests are cleared first, so each Types() check sees only the traffic of this
  // refresh.
  void Refresh() {
    service.ClearRequests();
    page->UpdateHtmlContent(0);
  }
  std::string Table() {
    DocBatch b;
    auto html = b.GetHtml(b.ById(CIncomingRequestsDlg::kTableId));
    return doc.Run(b).TextAt(html);
  }
  // An element without a string class reads as "", so a row that was never hidden compares unequal
  // to "hide".
  std::string RowClass(const std::string& id) {
    const Json c = doc.Get(doc.ElementById(id), "class");
    return c.is_string() ? c.get<std::string>() : "";
  }
  void Click(const std::string& id) {
    for (const Json& event : doc.ClickEvents(id)) page->HandleEvent(event);
  }
  // Returns the second argument of each call to the named script, or "" when the call has fewer
  // arguments.
  std::vector<std::string> ScriptCalls(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& call : doc.Calls())
      if (call.at(0) == name) out.push_back(call.size() > 2 ? call[2] : "");
    return out;
  }
};

TEST_F(IncomingFixture, RefreshListsRequestsAndShowsThePolicy) {
  // Link down: only the rows are bound again; nothing is asked.
  Refresh();
  // With the link down the page asks the service nothing, yet it still binds the rows once.
  EXPECT_TRUE(service.Types().empty());
  EXPECT_EQ(1u, ScriptCalls("bind_all_items").size());

  Linked();
  Refresh();
  EXPECT_NE(std::string::npos, Table().find("No incoming connections"));
  // SETOPTION follows GETOPTION because the page sets the radio through setradioval, which clicks
  // the radio.
  EXPECT_EQ((std::vector<std::string>{"GETMIRRORLIST", "GETOPTION", "SETOPTION"}), service.Types());

  SetPending({{EConnectionType::Client, Request("4711", "COM3", true, {{"H", 5001}})}});
  {
    std::lock_guard<std::mutex> lock(replyMutex);
    option = "3";
  }
  Refresh();
  EXPECT_NE(std::string::npos, Table().find("<td>H:5001</td>"));
  ASSERT_EQ(1u, page->Requests().size());
  EXPECT_EQ((std::vector<std::string>{"GETMIRRORLIST", "GETOPTION", "SETOPTION"}), service.Types());
  // The option read back ("3") is the value the radio click sends.
  EXPECT_NE(std::string::npos, service.Texts().back().find("value=\"3\""));

  // -1 or a text that is no number leaves the radios alone; an empty list keeps the last requests.
  SetPending({});
  for (const char* value : {"-1", "x"}) {
    {
      std::lock_guard<std::mutex> lock(replyMutex);
      option = value;
    }
    Refresh();
    // For "-1" and "x" no radio is set, so no SETOPTION is sent.
    EXPECT_EQ((std::vector<std::string>{"GETMIRRORLIST", "GETOPTION"}), service.Types()) << value;
  }
  // The empty pending list left the one request from the earlier refresh in place.
  EXPECT_EQ(1u, page->Requests().size());
}

TEST_F(IncomingFixture, AnswersHideTheRowOnlyWhenTheServiceAgrees) {
  SetPending({{EConnectionType::Server, Request("4711", "COM3", false, {})},
              {EConnectionType::Client, Request("4712", "COM4", false, {{"H", 1}})}});
  Linked();
  Refresh();
  service.ClearRequests();

  // No selection: nothing is sent.
  Click("id_4");
  Click("accept");
  EXPECT_TRUE(service.Types().empty());

  selected = "4711";
  {
    std::lock_guard<std::mutex> lock(replyMutex);
    // An error reply keeps the row visible, shows one box carrying the service's text and writes
    // one activity line.
    answerReply = Common::CCommandBuilder::MakeErrorReply("no such request");
  }
  ActivityWatch activity;
  Click("accept");
  EXPECT_EQ(std::vector<std::string>{"ACCEPT"}, service.Types());
  EXPECT_NE(std::string::npos, service.Texts()[0].find("4711"));
  EXPECT_NE("hide", RowClass("4711"));
  ASSERT_EQ(1u, dialogs.boxes.size());
  EXPECT_NE(std::string::npos, dialogs.boxes[0].text.find("no such request"));
  EXPECT_EQ(1u, activity.Lines().size());

  {
    std::lock_guard<std::mutex> lock(replyMutex);
    answerReply = Common::SuccessReplyText();
  }
  const std::vector<std::pair<const char*, const char*>> answers = {{"accept", "ACCEPT"}, {"cancel", "DECLINE"}};
  for (const auto& [button, type] : answers) {
    // Accept answers 4711 and the cancel button declines 4712; each success hides its row.
    selected = button == std::string("accept") ? "4711" : "4712";
    service.ClearRequests();
    Click(button);
    EXPECT_EQ(std::vector<std::string>{type}, service.Types());
    EXPECT_EQ("hide", RowClass(selected)) << button;
  }
  // The same through a '#' link, case ignored.
  selected = "4712";
  service.ClearRequests();
  // A navigate event whose fragment is "DeCline" in mixed case acts like the decline button.
  page->HandleEvent(Json{{"ev", "navigate"}, {"url", PageUrl("incoming.html") + "#DeCline"}});
  EXPECT_EQ(std::vector<std::string>{"DECLINE"}, service.Types());
}

TEST_F(IncomingFixture, EditOpensTheEditorUnderAFreshNameAndDeclines) {
  CConnectionSettings own = PvxTest::Record("Server COM3 Mirrored", "COM3");
  SetModel({{EConnectionType::Server, own}});
  SetPending({{EConnectionType::Server, Request("4711", "COM3", true, {})}});
  Linked();
  Refresh();
  service.ClearRequests();
  selected = "4711";
  Click("editCon");
  // The editor is opened under the mirror key prefix followed by the request id.
  const std::string key = std::string(CConnManager::kMirrorKeyPrefix) + "4711";
  EXPECT_EQ((std::vector<RecordingMainWindow::Go>{{kPageEditMirrored, key}}), window.goes);
  const auto edited = manager->FindById(Common::CConnID(key));
  ASSERT_TRUE(edited);
  EXPECT_EQ(EConnectionType::Server, edited->GetType());
  // "Server COM3 Mirrored" is already taken by the existing connection, so the edited copy is
  // expected as "Server COM3_1 Mirrored".
  EXPECT_EQ("Server COM3_1 Mirrored", edited->GetName());
  EXPECT_EQ("COM3", edited->GetSettings().comPort);
  // Editing also declines the request and hides its row.
  EXPECT_EQ(std::vector<std::string>{"DECLINE"}, service.Types());
  EXPECT_EQ("hide", RowClass("4711"));
}

TEST_F(IncomingFixture, PolicyRadiosSendTheirValue) {
  Linked();
  // Each radio sends its 0-based index plus one, so RadioGroup1_2 sends "3".
  for (const auto& [id, value] : std::vector<std::pair<std::string, std::string>>{
           {"RadioGroup1_2", "3"}, {"RadioGroup1_0", "1"}, {"RadioGroup1_1", "2"}}) {
    service.ClearRequests();
    Click(id);
    ASSERT_EQ(std::vector<std::string>{"SETOPTION"}, service.Types()) << id;
    EXPECT_NE(std::string::npos, service.Texts()[0].find("value=\"" + value + "\"")) << id;
  }
}

}  // namespace
}  // namespace Gui
