// The editors' actions on the fake document: Apply against a fake service on a real control socket
// (what is sent, what the user is told, the saved mark), the protocol question, the COM-port field
// with its default name and typing timer, the UDP receive-port timer, and the IP list buttons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Common/CommandBuilder.h"
#include "EditorFixture.h"
#include "gui/core/ActivityLog.h"
#include "gui/pages/PageType.h"
#include "gui/pages/Verification.h"
#include "support/FakeControlService.h"
#include "support/PtyPair.h"

namespace Gui {
namespace {

using namespace EditorTesting;
using std::chrono::milliseconds;

// An editor linked to a fake service that answers SUCCESS, or what `reply` says for a type.
template <class T>
struct Linked {
  // The control socket path lives in the temp folder. The service is started on it before the
  // editor is built over the same path, and then the editor's manager connects.
  PvxTest::TempFolder temp;
  std::string path = temp / "PVX_PIPE6";
  PvxTest::CFakeControlService service;
  std::map<std::string, std::string> reply;  // operation type -> reply text
  std::unique_ptr<Editor<T>> e;

  Linked() {
    // GETLIST is answered with an empty list, so the editor starts with no connections from the
    // service. Any other type gets its text from `reply`, or a success reply by default.
    service.SetHandler([this](const std::string& type, const std::string&) -> std::optional<std::string> {
      if (type == "GETLIST") return PvxTest::MakeListReply({});
      auto it = reply.find(type);
      return it == reply.end() ? Common::SuccessReplyText() : it->second;
    });
    EXPECT_TRUE(service.Start(path).ok());
    e = std::make_unique<Editor<T>>(path);
    EXPECT_TRUE(e->manager.ConnectPipe());
  }
  // The editor is released in the destructor body, before the service and temp folder members are
  // destroyed.
  ~Linked() { e.reset(); }
};

// Joins the activity log lines from index `from` onward, each followed by a newline, so a test
// sees only what was logged after it took the count.
std::string Lines(size_t from) {
  std::string all;
  for (const std::string& l : CActivityLog::GetInstance().LinesFrom(from)) all += l + "\n";
  return all;
}

// Returns the span from the first `open` through the first `close` after it, both included. For
// example, Between("a<p x>1</p>", "<p", "</p>") is "<p x>1</p>". The result is empty when either
// part is missing.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  const size_t b = text.find(close, a);
  return a == std::string::npos || b == std::string::npos ? "" : text.substr(a, b + close.size() - a);
}

TEST(EditorActionsTest, CreateSendsTheHostsAndProxyOfThePage) {
  Linked<CClientConnDlg> l;
  auto& e = *l.e;
  e.Refresh();
  // id_16 adds a second host row, so hosts 0 and 1 both exist.
  e.Click("id_16");
  e.doc.Type("host_id_0", "10.0.0.1");
  e.doc.Type("port_id_0", "5001");
  e.doc.Type("host_id_1", "fe80::1");
  e.doc.Type("port_id_1", "6001");
  e.doc.Tick("id_21", true);
  // Option value 2 of the proxy-type list is expected to come out as SOCKS5 in the request's proxy
  // element.
  e.page.SelectOptionByValue("id_23", 2, false);
  e.doc.Type("id_24", "127.0.0.1");
  e.doc.Type("id_25", "1080");
  e.doc.Tick("id_26", true);
  e.doc.Type("id_28", "me");
  e.doc.Type("id_29", "pw");
  // The 150-character name is cut to 100 both in the field and in the ADD request, and no run of
  // 101 appears.
  e.doc.Type("connectionName", std::string(150, 'c'));
  e.Click("edit");
  EXPECT_TRUE(e.dialogs.boxes.empty()) << e.dialogs.boxes.front().text;
  ASSERT_EQ(std::vector<std::string>{"ADD"}, l.service.Types());
  const std::string add = l.service.Texts().front();
  EXPECT_EQ(std::string(100, 'c'), e.doc.Value("connectionName"));
  EXPECT_NE(std::string::npos, add.find("<name>" + std::string(100, 'c') + "</name>"));
  EXPECT_EQ(std::string::npos, add.find(std::string(101, 'c')));
  const std::string network = Between(add, "<network", "</network>");
  EXPECT_NE(std::string::npos, network.find("10.0.0.1")) << network;
  EXPECT_NE(std::string::npos, network.find("fe80::1")) << network;
  EXPECT_NE(std::string::npos, network.find("6001")) << network;
  // The proxy element is looked for both with a closing tag and self-closed.
  const std::string proxy = Between(add, "<proxy", "</proxy>").empty() ? Between(add, "<proxy", "/>") : Between(add, "<proxy", "</proxy>");
  EXPECT_NE(std::string::npos, proxy.find("SOCKS5")) << proxy;
  EXPECT_NE(std::string::npos, proxy.find("1080")) << proxy;
  EXPECT_NE(std::string::npos, proxy.find("me")) << proxy;
  // A successful create moves to the chooser once, carrying the new connection's id, which the
  // manager now finds.
  ASSERT_EQ(1u, e.next.size());
  EXPECT_EQ(kPageChooser, e.next[0].first);
  EXPECT_TRUE(e.manager.FindById(Common::CConnID(e.next[0].second)));
}

TEST(EditorActionsTest, RefusalsNameTheirCauseAndSendNothing) {
  struct Case {
    const char* what;
    std::function<void(ScriptedDocument&)> change;
    std::string box;
  };
  // "80x" and an empty number are conversion errors. 70000 is above the 65535 port range. Each
  // other case breaks one check: a '#' in the name, a zero break timeout while the box is ticked,
  // or a host without a name.
  const Case cases[] = {
      {"host port 80x", [](auto& d) { d.Type("port_id_0", "80x"); }, CEditableDialog::kNonNumeric},
      {"host port 70000", [](auto& d) { d.Type("port_id_0", "70000"); }, Verification::kNetworkPort},
      {"empty time", [](auto& d) { d.Type("id_4", ""); }, CEditableDialog::kNonNumeric},
      {"name with #", [](auto& d) { d.Type("connectionName", "a#b"); }, Verification::kNameSymbols},
      {"break of 0", [](auto& d) { d.Tick("break_activity_checkbox", true), d.Type("break_activity_timeout", "0"); },
       Verification::kBreakTimeout},
      {"host without a name", [](auto& d) { d.Type("host_id_0", ""); }, Verification::kHostsEmpty},
  };
  // A fresh Linked per case starts each one with no boxes, requests or page changes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Linked<CClientConnDlg> l;
    l.e->Refresh();
    c.change(l.e->doc);
    // The count is taken before Apply, so Lines shows only what this Apply logged.
    const size_t logged = CActivityLog::GetInstance().Count();
    l.e->Click("edit");
    ASSERT_EQ(1u, l.e->dialogs.boxes.size());
    EXPECT_EQ(c.box, l.e->dialogs.boxes[0].text);
    EXPECT_EQ(BoxIcon::Error, l.e->dialogs.boxes[0].icon);
    EXPECT_TRUE(l.service.Types().empty());
    EXPECT_TRUE(l.e->next.empty());
    // Check texts go to the activity log too; conversion errors do not.
    EXPECT_EQ(c.box != CEditableDialog::kNonNumeric, Lines(logged).find(c.box) != std::string::npos);
  }
}

// After a refusal the field at fault takes the focus; the network-port text, which several fields
// earn, names the field as the page calls it.
TEST(EditorActionsTest, ARefusalPointsAtItsField) {
  struct Case {
    const char* what;
    std::function<void(Editor<CClientConnDlg>&)> change;
    std::string field;
    std::string box;
  };
  const Case cases[] = {
      {"name with #", [](auto& e) { e.doc.Type("connectionName", "a#b"); }, "connectionName",
       Verification::kNameSymbols},
      {"port name", [](auto& e) { e.doc.Type("id_19", "COM 1"); }, "id_19", Verification::kPortSymbols},
      {"second host's port", [](auto& e) { e.Click("id_16"), e.doc.Type("port_id_1", "0"); }, "port_id_1",
       std::string(Verification::kNetworkPort) + "\n\nField: the name of port_id_1"},
      {"second host's port not a number", [](auto& e) { e.Click("id_16"), e.doc.Type("port_id_1", "8x"); },
       "port_id_1", CEditableDialog::kNonNumeric},
      {"second host without a name", [](auto& e) { e.Click("id_16"), e.doc.Type("host_id_1", ""); }, "host_id_1",
       Verification::kHostsEmpty},
      {"proxy port", [](auto& e) { e.doc.Tick("id_21", true), e.doc.Type("id_25", "70000"); }, "id_25",
       std::string(Verification::kNetworkPort) + "\n\nField: the name of id_25"},
      {"keep-alive time", [](auto& e) { e.doc.Type("id_4", "x"); }, "id_4", CEditableDialog::kNonNumeric},
      {"break of 0", [](auto& e) { e.doc.Tick("break_activity_checkbox", true), e.doc.Type("break_activity_timeout", "0"); },
       "break_activity_timeout", Verification::kBreakTimeout},
      {"password", [](auto& e) { e.doc.Tick("id_32", true), e.doc.Type("id_33", ""); }, "id_33", Verification::kPassword},
      {"second packet rule", [](auto& e) {
         e.doc.Tick("options_add_pause", true), e.doc.Tick("options_send_out", true);
         e.doc.Type("options_send_out_param", "-2");
       }, "options_send_out_param", Verification::kSendParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Linked<CClientConnDlg> l;
    auto& e = *l.e;
    std::vector<std::string> focused;
    // The page script functions are defined here. fieldName returns "the name of " plus the id,
    // and focusField records which field took the focus. Only the network-port text gets the
    // "Field:" suffix built from that name.
    e.doc.Define("fieldName", [](const std::vector<std::string>& a) { return Json("the name of " + a.at(0)); });
    e.doc.Define("focusField", [&focused](const std::vector<std::string>& a) {
      focused.push_back(a.at(0));
      return Json("true");
    });
    e.Refresh();
    c.change(e);
    e.Click("edit");
    ASSERT_EQ(1u, e.dialogs.boxes.size());
    EXPECT_EQ(c.box, e.dialogs.boxes[0].text);
    EXPECT_EQ(std::vector<std::string>{c.field}, focused);
    EXPECT_TRUE(l.service.Types().empty());
  }
}

// Escape ("leave"): an unchanged page goes as Discard goes; a changed one asks first.
TEST(EditorActionsTest, LeavingAsksAboutUnsavedChanges) {
  Linked<CServerConnDlg> l;
  auto& e = *l.e;
  CConnectionSettings record;
  record.name = "Kept";
  record.comPort = "COM5";
  record.isVirtual = true;
  const Common::CConnID id = e.Edit(record);
  // An unchanged page leaves for the info page without a box.
  e.Click("leave");
  EXPECT_TRUE(e.dialogs.boxes.empty());
  ASSERT_EQ(1u, e.next.size());
  EXPECT_EQ(kPageInfo, e.next.back().first);

  struct Case {
    BoxAnswer answer;
    size_t pages;         // "GoNextWindow" messages after the answer
    const char* request;  // what went to the service
  };
  // Cancel stays and sends nothing. No leaves without sending. Yes sends UPDATE, then leaves with
  // the edited id.
  for (const Case& c : {Case{kAnswerCancel, 0, ""}, Case{kAnswerNo, 1, ""}, Case{kAnswerYes, 1, "UPDATE"}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // Each round re-enters editing and clears earlier pages and boxes, and the request count is
    // taken so that only this round's request is compared.
    e.page.SetEditing(true);
    e.Refresh();
    e.next.clear();
    e.dialogs.boxes.clear();
    const size_t sent = l.service.Types().size();
    e.doc.Type("connectionName", "Renamed");
    // Clearing the saved mark is what makes leave ask.
    e.page.SetSaved(false);
    e.dialogs.answers.push_back(c.answer);
    e.Click("leave");
    ASSERT_EQ(1u, e.dialogs.boxes.size());
    EXPECT_EQ(CEditableDialog::kUnsavedChanges, e.dialogs.boxes[0].text);
    EXPECT_EQ(BoxButtons::YesNoCancel, e.dialogs.boxes[0].buttons);
    EXPECT_EQ(c.pages, e.next.size());
    const std::vector<std::string> types = l.service.Types();
    EXPECT_EQ(c.request, types.size() > sent ? types.back() : std::string());
    if (c.pages != 0) {
      EXPECT_EQ(id.Text(), e.next.back().second);
    }
  }
}

TEST(EditorActionsTest, CreateWithoutServiceIsReportedNotTakenForSuccess) {
  Editor<CClientConnDlg> e;  // nothing listens on its control socket
  e.Refresh();
  e.Click("edit");
  // Without an answer from the service, Create shows the failure box and no page change follows.
  ASSERT_EQ(1u, e.dialogs.boxes.size());
  EXPECT_EQ(CEditableDialog::kCreateFailed, e.dialogs.boxes[0].text);
  EXPECT_TRUE(e.next.empty());
}

TEST(EditorActionsTest, AnEditIsSavedOnlyWhenTheServiceAgrees) {
  Linked<CServerConnDlg> l;
  auto& e = *l.e;
  CConnectionSettings r;
  r.name = "S";
  r.comPort = "COM4";
  const Common::CConnID id = e.Edit(r);
  // UPDATE is answered with an error reply until this entry is erased.
  l.reply["UPDATE"] = Common::ErrorReplyText();
  e.doc.Type("maxConnections", "3");
  e.doc.Tick("id_34", true);  // the page scripts mark a change
  // "0" is the document's saved mark before Apply. After the refused UPDATE it reads "1", the page
  // stays in editing, and the log names the failure.
  ASSERT_EQ("0", e.doc.Status());
  const size_t logged = CActivityLog::GetInstance().Count();
  e.Click("edit");
  EXPECT_EQ((std::vector<std::string>{"UPDATE"}), l.service.Types());
  ASSERT_EQ(1u, e.dialogs.boxes.size());
  EXPECT_EQ(CEditableDialog::kCreateFailed, e.dialogs.boxes[0].text);
  EXPECT_EQ("1", e.doc.Status());
  EXPECT_NE(std::string::npos, Lines(logged).find("Updating connection failed. Error 13"));
  EXPECT_TRUE(e.next.empty());
  EXPECT_TRUE(e.page.IsEditing());

  // With success answered again, Apply stores maxConnections 3 in the manager, marks the page
  // saved and moves to the info page.
  l.reply.erase("UPDATE");
  e.Click("edit");
  EXPECT_EQ("0", e.doc.Status());
  EXPECT_EQ(3, e.manager.FindById(id)->GetSettings().maxConnections);
  ASSERT_EQ(1u, e.next.size());
  EXPECT_EQ((std::pair<int, std::string>{kPageInfo, id.Text()}), e.next[0]);
}

TEST(EditorActionsTest, EditGuardsOfApply) {
  Linked<CClientConnDlg> l;
  auto& e = *l.e;
  CConnectionSettings other;
  other.name = "Other";
  other.comPort = "COM9";
  other.hosts = {{"h", 1}};
  // Another connection is added first, and the edited one copies its hosts under its own name and
  // port.
  e.manager.AddConnection(CConnManager::CreateConnection(other, other.name, EConnectionType::Client), false);
  CConnectionSettings r = other;
  r.name = "Mine";
  r.comPort = "COM8";
  const Common::CConnID id = e.Edit(r);
  // A name of spaces alone is refused as no name, and the page stays marked changed.
  e.doc.Type("connectionName", "   ");
  e.Click("edit");
  ASSERT_EQ(1u, e.dialogs.boxes.size());
  EXPECT_EQ("You should name your connection first.", e.dialogs.boxes[0].text);
  EXPECT_EQ("1", e.doc.Status());
  // Apply while the refresh cycle's tasks run does nothing.
  e.page.StartUpdateTasks(-1);
  e.Click("edit");
  EXPECT_EQ(1u, e.dialogs.boxes.size());
  ASSERT_TRUE(e.loop.RunModal([&] { return e.page.PendingTasks() == 0; }, kWait));
  e.Refresh();
  // The connection vanished meanwhile: back to the chooser, nothing sent.
  e.manager.DeleteConnection(id);
  l.service.ClearRequests();
  e.Click("edit");
  EXPECT_TRUE(l.service.Types().empty());
  EXPECT_FALSE(e.page.IsEditing());
  EXPECT_EQ(kPageChooser, e.next.back().first);
}

TEST(EditorActionsTest, MirrorKeyDeclinesBeforeTheAdd) {
  // With the 12-character key a DECLINE goes before the ADD. With the 6-character key only the ADD
  // is sent.
  for (const std::string key : {"999111Remote", "999111"}) {
    Linked<CUdpConnDlg> l;
    // A taken-over request is shown from the manager's scratch connection under its key.
    CConnectionSettings offered;
    offered.name = "Remote";
    offered.comPort = "COM12";
    offered.hosts = {{"127.0.0.1", 7001}};
    // The offered settings become the manager's scratch connection under the key, and the page is
    // bound to it.
    l.e->manager.ResetTempConnection(offered, Common::CConnID(key), EConnectionType::Udp);
    l.e->page.SetConnection(Common::CConnID(key));
    l.e->Refresh();
    l.e->Click("edit");
    const std::vector<std::string> expected =
        key.size() > 6 ? std::vector<std::string>{"DECLINE", "ADD"} : std::vector<std::string>{"ADD"};
    EXPECT_EQ(expected, l.service.Types()) << key;
  }
}

TEST(EditorActionsTest, TelnetQuestionWithSeveralServers) {
  for (const BoxAnswer answer : {kAnswerNo, kAnswerYes}) {
    Editor<CClientConnDlg> e;
    e.Refresh();
    e.Click("id_16");
    // Two clicks make three host rows. Setting protocol to "1" plays the page script's switch to
    // Telnet before the radio's click arrives.
    e.Click("id_16");
    e.dialogs.answers.push_back(answer);
    e.doc.protocol = "1";  // the page script has switched the radio
    e.Click("radio_raw_protocol_1");
    ASSERT_EQ(1u, e.dialogs.boxes.size());
    EXPECT_EQ(CClientConnDlg::kTelnetQuestion, e.dialogs.boxes[0].text);
    EXPECT_EQ(BoxButtons::YesNo, e.dialogs.boxes[0].buttons);
    // Yes keeps Telnet and the raw section hidden. No puts "0" back and shows the raw section.
    EXPECT_EQ(answer == kAnswerYes ? "1" : "0", e.doc.protocol);
    EXPECT_EQ(answer != kAnswerYes, e.page.RawShown());
    EXPECT_EQ(3u, e.page.CountHostRows());
    // Telnet adds no row.
    e.Click("id_16");
    // After Yes, a further id_16 click leaves three rows. After No it adds a fourth.
    EXPECT_EQ(answer == kAnswerYes ? 3u : 4u, e.page.CountHostRows());
  }
  // With a single host, switching to Telnet asks nothing.
  Editor<CClientConnDlg> one;
  one.Refresh();
  one.doc.protocol = "1";
  one.Click("radio_raw_protocol_1");
  EXPECT_TRUE(one.dialogs.boxes.empty());
  EXPECT_FALSE(one.page.RawShown());
}

TEST(EditorActionsTest, PortFieldProposesAndRenames) {
  Editor<CClientConnDlg> e;
  CConnectionSettings used;
  used.comPort = "COM1";
  used.name = "A";
  // COM1 is used by a real-port connection and is still offered. COM2 is used as a virtual port
  // and is not. The first free name, COM3, is proposed with "Client COM3" as the name.
  e.manager.AddConnection(CConnManager::CreateConnection(used, used.name, EConnectionType::Client), false);
  used.comPort = "COM2";
  used.name = "B";
  used.isVirtual = true;
  e.manager.AddConnection(CConnManager::CreateConnection(used, used.name, EConnectionType::Client), false);
  e.Refresh();
  EXPECT_EQ("COM3", e.page.CurrentPort());
  EXPECT_EQ("Client COM3", e.doc.Value("connectionName"));
  EXPECT_EQ(1u, e.page.PortSelector().Items().count("COM1"));  // a real user leaves room for a virtual port
  EXPECT_EQ(0u, e.page.PortSelector().Items().count("COM2"));  // no real COM2 here
  // The port chosen rides in the fragment after "#id_19nv_com": "com5" gives COM5 in the proposed
  // name.
  e.page.OnNavigateComplete(kUrl + "#id_19nv_comcom5");
  EXPECT_EQ("Client COM5", e.doc.Value("connectionName"));
  e.doc.Type("connectionName", "Lab");
  // Once the user has typed their own name, a port change keeps it and only fills the port field.
  e.page.OnNavigateComplete(kUrl + "#id_19nv_comCOM6");
  EXPECT_EQ("Lab", e.doc.Value("connectionName"));
  EXPECT_EQ("COM6", e.doc.Value("id_19"));

  // Typing pauses for the delay before the field is read.
  e.doc.Type("connectionName", "Client COM6");
  e.doc.Type("id_19", "MYPORT1");
  e.Key("char", 'M', "id_19");
  // 499 ms is short of the typing delay. The Backspace key-up restarts the wait, and 499 ms plus 1
  // ms afterwards reaches it.
  e.timers.Advance(milliseconds(499));
  EXPECT_EQ("Client COM6", e.doc.Value("connectionName"));
  e.Key("up", 8, "id_19");  // Backspace restarts the wait
  e.timers.Advance(milliseconds(499));
  EXPECT_EQ("Client COM6", e.doc.Value("connectionName"));
  e.timers.Advance(milliseconds(1));
  EXPECT_EQ("Client MYPORT1", e.doc.Value("connectionName"));
  // MYPORT1 is no device, so the virtual box is ticked and locked.
  EXPECT_TRUE(e.doc.boxes.at("isVirtualPort"));
  EXPECT_TRUE(e.doc.locked.at("isVirtualPort"));
  // A key in another field arms no timer.
  e.Key("char", 'x', "connectionName");
  EXPECT_TRUE(e.timers.armed.empty());
}

TEST(EditorActionsTest, ApplyWithinTheTypingPauseTakesTheTypedPort) {
  Linked<CServerConnDlg> l;
  auto& e = *l.e;
  e.Refresh();
  e.doc.Type("id_19", "MYPORT1");
  e.Key("char", '1', "id_19");
  e.Click("edit");  // the pause has not passed: the field is read now, with the name that follows it
  EXPECT_TRUE(e.timers.armed.empty());
  ASSERT_EQ(std::vector<std::string>{"ADD"}, l.service.Types());
  const std::string add = l.service.Texts().front();
  // The request carries both the connection name built from the port and the port name itself.
  EXPECT_NE(std::string::npos, add.find("<name>Server MYPORT1</name>")) << add;
  EXPECT_NE(std::string::npos, add.find("<name>MYPORT1</name>")) << add;
}

// The port element of an ADD: whether it makes a virtual port.
bool AddsVirtualPort(const std::string& add) {
  // Looks only inside the first port element of the request.
  return Between(add, "<port>", "</port>").find("<type>Virtual</type>") != std::string::npos;
}

// A USB adapter plugged in after the editor opened is a real port whether the user picks it on the
// next opening, types its name, or had typed it before plugging it in: never a virtual port.
TEST(EditorActionsTest, ADevicePluggedInAfterThePageOpenedBecomesARealPortConnection) {
  const struct {
    const char* what;
    bool typedBeforePlugging;
  } cases[] = {{"typed after plugging in", false}, {"typed, then plugged in before Create", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Linked<CServerConnDlg> l;
    auto& e = *l.e;
    e.temp.UseForLocations();  // the device folder is the editor's temp/dev
    e.Refresh();
    EXPECT_EQ(0u, e.page.PortSelector().Items().count("ttyUSB5"));
    // Types the name, presses a key, waits the full typing delay, then syncs the rows so the box
    // state is read.
    const auto typePort = [&] {
      e.doc.Type("id_19", "ttyUSB5");
      e.Key("char", '5', "id_19");
      e.timers.Advance(CEditableDialog::kTypingDelay);
      e.doc.SyncRows();
    };
    // The pty pair is linked under temp/dev by name, which makes it look like a plugged-in device.
    PvxTest::PtyPair adapter;
    ASSERT_TRUE(adapter.Ok());
    if (c.typedBeforePlugging) {
      typePort();
      EXPECT_EQ("1", e.doc.Value("isVirtualPort")) << "no such device yet: a virtual port";
      ASSERT_TRUE(adapter.Link(e.temp / "dev", "ttyUSB5"));
      // With the device now present, Create refuses, sends nothing and unticks the box, so the
      // next Create succeeds.
      e.Click("edit");
      ASSERT_EQ(1u, e.dialogs.boxes.size());
      EXPECT_EQ("Port ttyUSB5 is a real serial port of this machine: it cannot be created as a virtual port",
                e.dialogs.boxes[0].text);
      EXPECT_TRUE(l.service.Types().empty());
      EXPECT_EQ("0", e.doc.Value("isVirtualPort")) << "the box follows the device";
    } else {
      ASSERT_TRUE(adapter.Link(e.temp / "dev", "ttyUSB5"));
      typePort();
      EXPECT_EQ("0", e.doc.Value("isVirtualPort"));
      EXPECT_FALSE(e.doc.locked.at("isVirtualPort"));
    }
    // In both cases Create now sends one ADD naming ttyUSB5 with no virtual type in its port.
    e.Click("edit");
    ASSERT_EQ(std::vector<std::string>{"ADD"}, l.service.Types());
    const std::string add = l.service.Texts().front();
    EXPECT_NE(std::string::npos, add.find("<name>ttyUSB5</name>")) << add;
    EXPECT_FALSE(AddsVirtualPort(add)) << add;
  }
}

TEST(EditorActionsTest, TheNextOpeningOffersADevicePluggedInAndDropsOneUnplugged) {
  Editor<CServerConnDlg> e;
  e.temp.UseForLocations();
  e.Refresh();
  // The list is built at refresh, so a device linked later shows up only on the next refresh, and
  // COM7 stays not real until then.
  EXPECT_EQ(0u, e.page.PortSelector().Items().count("ttyUSB5"));
  auto adapter = std::make_unique<PvxTest::PtyPair>();
  ASSERT_TRUE(adapter->Link(e.temp / "dev", "ttyUSB5"));
  ASSERT_TRUE(adapter->Link(e.temp / "dev", "COM7"));
  EXPECT_FALSE(e.page.PortSelector().Items().at("COM7").real);
  e.Refresh();
  const auto& items = e.page.PortSelector().Items();
  ASSERT_EQ(1u, items.count("ttyUSB5"));
  EXPECT_TRUE(items.at("ttyUSB5").real);
  EXPECT_TRUE(items.at("COM7").real) << "a COM name that became a device is marked real";
  // Picked from the list: the page script writes the value and clicks the field's marker.
  e.doc.Type("id_19", "ttyUSB5");
  // A pick from the list is the value write plus a click on the field's marker. After the delay
  // the box is unticked.
  e.Click("serial_port_id_19");
  e.timers.Advance(CEditableDialog::kTypingDelay);
  EXPECT_FALSE(e.doc.boxes.at("isVirtualPort"));

  adapter.reset();  // unplugged: its links go
  // After unplugging, the refresh drops ttyUSB5 and COM7 is no longer real.
  e.Refresh();
  EXPECT_EQ(0u, e.page.PortSelector().Items().count("ttyUSB5"));
  EXPECT_FALSE(e.page.PortSelector().Items().at("COM7").real);
}

TEST(EditorActionsTest, EditedConnectionShowsItsOwnPort) {
  // The edited port always fills the field, but the selector selects it only when it is listed:
  // COM7 is, MYPORT1 and COM150 are not.
  const std::pair<std::string, bool> cases[] = {{"MYPORT1", false}, {"COM150", false}, {"COM7", true}};
  for (const auto& [port, listed] : cases) {
    Editor<CServerConnDlg> e;
    CConnectionSettings r;
    r.name = "S";
    r.comPort = port;
    e.Edit(r);
    EXPECT_EQ(port, e.doc.Value("id_19"));
    EXPECT_EQ(listed, e.page.PortSelector().SelectedValue() == port) << port;
    EXPECT_EQ("S", e.doc.Value("connectionName"));
  }
}

TEST(EditorActionsTest, ServerProposesAFreePort) {
  Editor<CServerConnDlg> e;
  e.Refresh();
  // 5001 is proposed while free. Once a server uses it, the next refresh proposes another port.
  EXPECT_EQ("5001", e.doc.Value("tcpPort"));
  CConnectionSettings r;
  r.name = "S";
  r.comPort = "COM3";
  r.localPort = 5001;
  e.manager.AddConnection(CConnManager::CreateConnection(r, r.name, EConnectionType::Server), false);
  e.Refresh();
  EXPECT_NE("5001", e.doc.Value("tcpPort"));
}

TEST(EditorActionsTest, UdpReceivePortTimer) {
  struct Step {
    const char* what;
    bool ticked;
    std::vector<std::pair<milliseconds, const char*>> keys;  // at, first row's port after the key
    milliseconds end;
    const char* expected;
  };
  // The delay is 500 ms. A key at 0 copies at 500. A second key at 400 restarts the wait, so the
  // default 5001 remains at 899 and 6001 is copied at 900. A ticked box or a non-number copies
  // nothing.
  const Step steps[] = {
      {"a key then 500 ms copies", false, {{milliseconds(0), "6000"}}, milliseconds(500), "6000"},
      {"a second key restarts the wait", false, {{milliseconds(0), "60"}, {milliseconds(400), "6001"}}, milliseconds(899),
       "5001"},
      {"after the restarted wait", false, {{milliseconds(0), "60"}, {milliseconds(400), "6001"}}, milliseconds(900), "6001"},
      {"a ticked box changes nothing", true, {{milliseconds(0), "6000"}}, milliseconds(500), "5001"},
      {"not a number changes nothing", false, {{milliseconds(0), "60a"}}, milliseconds(500), "5001"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Editor<CUdpConnDlg> e;
    e.Refresh();
    e.doc.Tick("use_another_port", s.ticked);
    for (const auto& [at, port] : s.keys) {
      // Advances by the difference, so each key lands at its absolute time.
      e.timers.Advance(at - e.timers.now);
      e.doc.Type("port_id_0", port);
      e.Key("char", '0', "port_id_0");
    }
    e.timers.Advance(s.end - e.timers.now);
    EXPECT_EQ(s.expected, e.doc.Value("udp_income_port"));
  }
  Editor<CUdpConnDlg> e;
  e.Refresh();
  e.doc.Type("port_id_0", "7000");
  e.doc.Tick("use_another_port", true);
  // Clicking the ticked box copies the host port at once. "70x" leaves the earlier 7000.
  e.Click("use_another_port");
  EXPECT_EQ("7000", e.doc.Value("udp_income_port"));
  e.doc.Type("port_id_0", "70x");
  e.Click("use_another_port");
  EXPECT_EQ("7000", e.doc.Value("udp_income_port"));
  // The click heard after the user typed a receive port (the page marks the field): it stays.
  e.doc.Type("port_id_0", "7001");
  e.doc.Type("udp_income_port", "7100");
  // The attribute is the page's mark of a typed receive port, and the click leaves 7100 in place.
  e.doc.Set(e.doc.ElementById("udp_income_port"), "data-typed", "1");
  e.Click("use_another_port");
  EXPECT_EQ("7100", e.doc.Value("udp_income_port"));
}

TEST(EditorActionsTest, IpListButtons) {
  Editor<CUdpConnDlg> e;
  e.Refresh();
  e.Click("id_16");
  e.doc.Type("host_id_0", "10.0.0.1");
  e.doc.Type("port_id_0", "5001");
  e.doc.Type("host_id_1", "10.0.0.2");
  e.doc.Type("port_id_1", "");
  // Save appends ".list" to the chosen name and writes host:port with CRLF. An empty port keeps
  // its colon.
  const std::string chosen = e.temp / "hosts";
  e.dialogs.fileAnswers.push_back(chosen);
  e.Click("save_list");
  std::ifstream saved(chosen + ".list", std::ios::binary);
  std::stringstream bytes;
  bytes << saved.rdbuf();
  EXPECT_EQ("10.0.0.1:5001\r\n10.0.0.2:\r\n", bytes.str());

  // Loading replaces the rows and marks the page changed; a read-only file loads too.
  const std::string list = e.temp / "in.list";
  // "[fe80::1]:2" loads without brackets. "skipped" has no colon and is dropped. "c:99999" is over
  // the port range and loads with port 0. The file is made read-only.
  std::ofstream(list, std::ios::binary) << "a:1\r\n[fe80::1]:2\r\nskipped\r\nc:99999\r\n";
  std::filesystem::permissions(list, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  e.dialogs.fileAnswers.push_back(list);
  e.Click("load_list");
  // The load runs as a task, so the test waits for it and syncs the rows before reading them.
  ASSERT_TRUE(e.loop.RunModal([&] { return e.page.PendingTasks() == 0; }, kWait));
  e.doc.SyncRows();
  std::vector<::CHostEntry> rows;
  e.page.ReadHostRows(rows, CEditableDialog::kAllRows);
  EXPECT_EQ((std::vector<::CHostEntry>{{"a", 1}, {"fe80::1", 2}, {"c", 0}}), rows);
  EXPECT_EQ("1", e.doc.Status());

  // A missing file is reported.
  e.dialogs.fileAnswers.push_back(e.temp / "missing.list");
  e.Click("load_list");
  ASSERT_EQ(1u, e.dialogs.boxes.size());
  // The box names the missing file.
  EXPECT_NE(std::string::npos, e.dialogs.boxes[0].text.find("missing.list"));

  // Reset asks only with more than one row.
  e.dialogs.answers.push_back(kAnswerYes);
  e.Click("reset_list");
  // The two boxes are the missing-file box and the reset question answered Yes, which leaves one
  // row. A second reset with one row asks nothing.
  EXPECT_EQ(2u, e.dialogs.boxes.size());
  EXPECT_EQ(1u, e.page.CountHostRows());
  e.Click("reset_list");
  EXPECT_EQ(2u, e.dialogs.boxes.size());
}

}  // namespace
}  // namespace Gui
