// The information page on the information document (fake): refresh of one connection, rows by
// port kind, writes only of changed texts, the active-time tick and the buttons.
#include <gtest/gtest.h>

#include "Common/DateText.h"
#include "ListPagesTestSupport.h"
#include "PageRecorder.h"
#include "gui/pages/InfoConnDlg.h"
#include "support/FakeDocument.h"
#include "tests/gui/core/ConnManagerFixture.h"

namespace Gui {
namespace {

using namespace Testing;
using namespace std::chrono_literals;

// The fixture builds the page over the info.html source, with a recorder as its main window and a
// clock fixed at `now`. Every time-dependent text is therefore computed from one instant, and only
// a tick or a refresh moves it.
struct InfoConnDlgTest : PvxTest::ConnManagerFixture {
  UiLoop loop;
  FakeDocument doc{"http://127.0.0.1:1/info.html", SourceFile("gui/res/info.html")};
  MainWindowRecorder main{loop};
  std::unique_ptr<CInfoConnDlg> page;
  std::chrono::system_clock::time_point now = *TextToDate("02/03/2024 13:30:05");

  void SetUp() override {
    PvxTest::ConnManagerFixture::SetUp();
    page = std::make_unique<CInfoConnDlg>(loop, doc, *manager);
    loop.KillTimer(page->Target(), CInfoConnDlg::kRefreshTimer);  // the tests tick by hand
    loop.KillTimer(page->Target(), CInfoConnDlg::kTickTimer);
    page->SetMainWindow(main.Target());
    // Active times are measured against this fixed instant, so repeated refreshes give the same
    // text.
    page->SetClock([this] { return now; });
  }
  ConnectionPtr Show(EConnectionType kind, const CConnectionSettings& s) {
    // The page is bound to the new id. The returned pointer is the manager's entry for that id,
    // which the tests feed status reports into.
    const Common::CConnID id = *manager->AddConnection(Make(kind, "info", s), false);
    page->SetConnection(id);
    return manager->FindById(id);
  }
  // Runs one refresh through the loop with the page's update message, as the refresh timer would.
  void Refresh() { loop.Send(page->Target(), Message{PageMessages::UpdateHtmlContent(), 0, 0}); }
  // Reads an element's text with a one-call batch on the document.
  std::string Text(const std::string& id) {
    DocBatch b;
    auto r = b.GetText(b.ById(id));
    return doc.Run(b).TextAt(r);
  }
  std::string Class(const std::string& id) { return doc.Get(doc.ElementById(id), "class").get<std::string>(); }
  void SetText(const std::string& id, const std::string& text) {
    DocBatch b;
    b.SetText(b.ById(id), text);
    doc.Run(b);
  }
  // The texts of the remote-hosts table's cells, row by row after the header.
  std::vector<std::string> HostCells(int cell) {
    std::vector<std::string> out;
    auto table = doc.Children(doc.ElementById("hosts_list_table"));
    // Returns nothing until the table has been written. The first section is the header, and the
    // body rows sit in the second.
    if (table.empty()) return out;
    auto sections = doc.Children(table[0]);
    if (sections.size() < 2) return out;
    for (Handle row : doc.Children(sections[1])) {
      DocBatch b;
      // Cell 0 is the host name and cell 4 the active time, following the column order of the
      // hosts table.
      auto t = b.GetText(doc.Children(row)[cell]);
      out.push_back(doc.Run(b).TextAt(t));
    }
    return out;
  }
};

TEST_F(InfoConnDlgTest, VirtualPortShowsItsRowsARealPortHidesThem) {
  CConnectionSettings s = Settings("COM7", true);
  s.strictBaudrate = true;
  auto c = Show(EConnectionType::Server, s);
  GUIConnections::SStatusReport r;
  // Port state 1 reads as Created. For a virtual port the settings cell shows "-" instead of the
  // reported settings.
  r.portState = 1;
  r.portSettings = "9600,N,8,1";
  // The program name is read back unchanged as the element's text.
  r.app = "<img src=x onerror=alert(1)>";
  // 1024 bytes is shown as "1.00 KB".
  r.sent = 1024;
  // Server state 2 with no hosts gives the listening picture, server_wait.
  r.serverState = 2;
  Status(c, r);
  Refresh();
  EXPECT_EQ(Text("port_settings"), "-");
  EXPECT_EQ(Text("comm_status"), "Created");
  EXPECT_EQ(Text("comm_type"), "Virtual");
  EXPECT_EQ(Text("sent_bytes"), "1.00 KB");
  EXPECT_EQ(Text("baudrate"), "yes");
  EXPECT_EQ(Text("program"), "<img src=x onerror=alert(1)>");
  EXPECT_EQ(Class("baudrate_label"), "opt-row");
  EXPECT_EQ(Class("info_graph"), "infographics server_wait");
  EXPECT_EQ(Text("host_view_text"), "COM7 [Virtual], Server is listening");
  EXPECT_EQ(Text("label_conn"), "Information about this server connection");

  // A client on a real port shows the reported settings with dashes ("9600,N,8,1" to "9600-N-8-1")
  // and hides the virtual-only rows.
  Status(Show(EConnectionType::Client, Settings("COM8")), r);
  Refresh();
  EXPECT_EQ(Text("port_settings"), "9600-N-8-1");
  EXPECT_EQ(Text("comm_type"), "Real");
  EXPECT_EQ(Class("baudrate_label"), "opt-row hide");
  EXPECT_EQ(Class("program_label"), "opt-row hide");
  // A second refresh leaves the hidden row's class as it was.
  Refresh();
  EXPECT_EQ(Class("program_label"), "opt-row hide");
  EXPECT_EQ(Text("label_conn"), "Information about this client connection");
}

TEST_F(InfoConnDlgTest, WritesOnlyWhatChangedAndLeavesAnUnknownConnectionAlone) {
  auto c = Show(EConnectionType::Client, Settings("COM1"));
  Refresh();
  // The page compares against what it last wrote, not against the document, so text changed behind
  // its back survives a refresh with nothing new.
  SetText("comm_name", "tampered");
  SetText("general_info_proto", "tampered");
  Refresh();
  EXPECT_EQ(Text("comm_name"), "tampered");  // the same text is not written again
  EXPECT_EQ(Text("general_info_proto"), "tampered");
  GUIConnections::SStatusReport r;
  r.hosts = {{"h", 1, 1, 0, 0, {}}};
  // A new host report changes only the protocol block, which is rewritten while comm_name keeps
  // the tampered text.
  Status(c, r);
  Refresh();
  EXPECT_EQ(Text("comm_name"), "tampered");
  EXPECT_NE(Text("general_info_proto").find("1/0"), std::string::npos);

  page->OnPageReady();  // a loaded document has none of it
  Refresh();
  EXPECT_EQ(Text("comm_name"), "COM1");

  // For an id the manager does not know, a refresh runs no batch at all.
  page->SetConnection(Common::CConnID(std::string("4711")));
  const size_t before = doc.Batches();
  Refresh();
  EXPECT_EQ(doc.Batches(), before);
}

TEST_F(InfoConnDlgTest, ActiveTimesAdvanceEverySecondBetweenRefreshes) {
  auto c = Show(EConnectionType::Client, Settings("COM1"));
  GUIConnections::SStatusReport r;
  // Connected 25 h 59 s ago shows as "01:00:59", because the hours wrap at a day. The second host
  // has no connect time and shows "-".
  r.hosts = {{"fe80::2", 5000, 1, 0, 0, now - 25h - 59s}, {"h", 1, 0, 0, 0, {}}};
  Status(c, r);
  Refresh();
  EXPECT_EQ(HostCells(0), (std::vector<std::string>{"[fe80::2]:5000", "h:1"}));
  // The connect time travels as whole seconds; the elapsed time is measured from it.
  const std::string first = HostCells(4)[0];
  EXPECT_EQ(first, "01:00:59");
  // A tick adds one second to the shown text without reading the clock, and "-" stays "-".
  page->OnTimer(CInfoConnDlg::kTickTimer);
  EXPECT_EQ(HostCells(4), (std::vector<std::string>{"01:01:00", "-"}));
  page->OnTimer(CInfoConnDlg::kTickTimer);
  EXPECT_EQ(HostCells(4)[0], "01:01:01");
  // A refresh puts the measured time back.
  Refresh();
  EXPECT_EQ(HostCells(4)[0], "01:00:59");
}

TEST_F(InfoConnDlgTest, ButtonsNameTheBoundConnection) {
  Show(EConnectionType::Server, Settings("COM1"));
  // Each click reaches the recorder as the message name, the window number and this connection's
  // key text.
  const std::string key = page->ConnectionId().Text();
  for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
           {"edit3", "GoNextWindow 6 " + key}, {"id_5", "DeleteConnection 1 " + key}, {"mirror4", "GoNextWindow 5 " + key}}) {
    page->HandleEvent(Json{{"ev", "click"}, {"id", id}, {"className", ""}});
    EXPECT_EQ(main.Take(), std::vector<std::string>{expected}) << id;
  }
}

TEST_F(InfoConnDlgTest, RefreshTimerWaitsForThePageToBeShown) {
  auto c = Show(EConnectionType::Server, Settings("COM1"));
  bool visible = false;
  // While the query answers false, the refresh timer writes nothing, so comm_name keeps the loaded
  // empty text.
  page->SetVisibleQuery([&] { return visible; });
  page->OnTimer(CInfoConnDlg::kRefreshTimer);
  EXPECT_EQ(Text("comm_name"), "");
  visible = true;
  page->OnTimer(CInfoConnDlg::kRefreshTimer);
  EXPECT_EQ(Text("comm_name"), "COM1");
}

}  // namespace
}  // namespace Gui
