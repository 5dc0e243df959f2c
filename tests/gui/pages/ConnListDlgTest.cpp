// The connection list page on the list document (fake), with a connection manager linked to a
// fake service over a real control socket: the update decision, in-place lines, kept expansion,
// the link state, clicks and commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "ListPagesTestSupport.h"
#include "PageRecorder.h"
#include "gui/pages/ConnListDlg.h"
#include "support/FakeDocument.h"
#include "tests/gui/core/ConnManagerFixture.h"

namespace Gui {
namespace {

using namespace Testing;

// The list document as the page sees it: `beforeWrite`, when set, runs once just before the first
// batch that writes (the user's click handled by the page's scripts between the page's read and its
// write, which are two round trips).
struct ClickingDocument : PageDocument {
  // Holds the wrapped document by reference, so that document must outlive the wrapper; the
  // fixture declares `doc` before `clicking` so it is built first.
  explicit ClickingDocument(PageDocument& document) : inner(document) {}
  DocResult Run(const DocBatch& batch) override {
    // A batch counts as a write when any of its ops is "set" or "setHtml". Read-only batches
    // (GetHtml, GetText, Get) pass through without running the hook, so the hook fires between the
    // page's read and its write.
    const bool writes = std::any_of(batch.Ops().begin(), batch.Ops().end(), [](const Json& op) {
      return op.value("op", "") == "set" || op.value("op", "") == "setHtml";
    });
    // std::exchange clears the hook before calling it, so it runs at most once. The tests then
    // check for nullptr to prove a writing batch actually went through.
    if (writes && beforeWrite)
      std::exchange(beforeWrite, nullptr)();
    return inner.Run(batch);
  }
  PageDocument& inner;
  std::function<void()> beforeWrite;
};

// Members are built in declaration order: the document, then the wrapper over it, then the
// recorder. `page` is created only in SetUp, after the manager fixture has set up `manager`.
struct ConnListDlgTest : PvxTest::ConnManagerFixture {
  UiLoop loop;
  // The navigate events in ClicksAndCommandsFollowTheLink use this same base URL, with only the
  // fragment appended.
  FakeDocument doc{"http://127.0.0.1:1/list.html", SourceFile("gui/res/list.html")};
  ClickingDocument clicking{doc};
  MainWindowRecorder main{loop};
  std::unique_ptr<CConnListDlg> page;
  std::vector<std::string> viewCalls;

  void SetUp() override {
    PvxTest::ConnManagerFixture::SetUp();
    // The page reads and writes through `clicking`, so the hook sees every page batch. The helpers
    // below run their batches on `doc` directly and never trigger it.
    page = std::make_unique<CConnListDlg>(loop, clicking, *manager);
    page->SetMainWindow(main.Target());
    CConnListDlg::ViewHooks hooks;
    // Each hook only records its call into viewCalls, so tests compare the exact order of the view
    // calls the page makes.
    hooks.currentPage = [] { return 8; };
    hooks.showPage = [this](int type) { viewCalls.push_back("show " + std::to_string(type)); };
    hooks.setListPaneFlag = [this](bool on) { viewCalls.push_back(on ? "flag on" : "flag off"); };
    hooks.showListPane = [this] { viewCalls.push_back("pane"); };
    page->SetViewHooks(hooks);
  }
  // OnPageReady is followed by killing both page timers, so only explicit OnTimer calls tick and
  // each step's effect can be checked alone.
  void Ready() {
    page->OnPageReady();
    // The tests tick by hand.
    loop.KillTimer(page->Target(), CConnListDlg::kSlowTimer);
    loop.KillTimer(page->Target(), CConnListDlg::kFastTimer);
  }
  Common::CConnID Add(EConnectionType kind, const std::string& name, const std::string& port = "COM1") {
    // The optional from AddConnection is dereferenced unchecked, so every add in these tests must
    // succeed.
    return *manager->AddConnection(Make(kind, name, Settings(port)), false);
  }
  // The argument travels as the message's last field; the default 0 is the "without argument" case
  // in UpdateDecision.
  void Refresh(std::int64_t arg = 0) { loop.Send(page->Target(), Message{PageMessages::UpdateHtmlContent(), 0, arg}); }

  // Element access on the document.
  std::string Html(const std::string& id) {
    // Reads go straight to `doc`, not through `clicking`, so checking an element never runs a
    // pending beforeWrite hook.
    DocBatch b;
    auto r = b.GetHtml(b.ById(id));
    return doc.Run(b).TextAt(r);
  }
  std::string Text(const std::string& id) {
    DocBatch b;
    auto r = b.GetText(b.ById(id));
    return doc.Run(b).TextAt(r);
  }
  std::string Class(const std::string& id) { return doc.Get(doc.ElementById(id), "class").get<std::string>(); }
  void SetClass(const std::string& id, const std::string& cls) { doc.Set(doc.ElementById(id), "class", cls); }
  void SetHtml(const std::string& id, const std::string& html) {
    DocBatch b;
    b.SetHtml(b.ById(id), html);
    doc.Run(b);
  }
  // A mark inside the list that only a rebuild removes.
  void PlantSentinel() {
    // A rebuild replaces the contents of "list_of_" and drops this extra paragraph; rewriting
    // lines in place leaves it where it is.
    DocBatch b;
    auto p = b.Create("p");
    b.Set(p, "id", "sentinel");
    b.Insert(b.ById("list_of_"), p);
    doc.Run(b);
  }
  // ElementById yields 0 for a missing id, so a missing sentinel means the list was rebuilt since
  // PlantSentinel.
  bool Rebuilt() { return doc.ElementById("sentinel") == 0; }
};

TEST_F(ConnListDlgTest, UpdateDecision) {
  Linked();
  // The page is told the link is up before any refresh, so the steps below see a linked list
  // rather than the not-running text.
  page->UpdateServiceState();
  const auto a = Add(EConnectionType::Server, "A");
  // `b` is not const because several steps delete it and re-add a replacement under a new key.
  auto b = Add(EConnectionType::Client, "B");
  std::string extraKey;
  struct Step {
    const char* what;
    std::function<void()> act;
    bool rebuilt;
    size_t shown;
  };
  // The steps run in order and share state: each expectation depends on what the previous step
  // left shown.
  const std::vector<Step> steps = {
      {"first refresh without argument rebuilds", [&] { Refresh(); }, true, 2},
      {"a later one with the same count does not", [&] { Refresh(); }, false, 2},
      {"same count, another pair: not without argument",
       [&] {
         // Delete-then-add keeps the count at 2 but changes the key and name. A refresh without
         // argument compares only the count, so nothing is rebuilt.
         manager->DeleteConnection(b);
         b = Add(EConnectionType::Client, "B2");
         Refresh();
       },
       false, 2},
      {"the fast tick only rewrites lines", [&] { page->OnTimer(CConnListDlg::kFastTimer); }, false, 2},
      {"the slow tick sees the changed pair", [&] { page->OnTimer(CConnListDlg::kSlowTimer); }, true, 2},
      {"and then nothing", [&] { page->OnTimer(CConnListDlg::kSlowTimer); }, false, 2},
      {"the same kind and name under a new key (a restore) is another item",
       [&] {
         // "B2" is deleted and added again with the same kind and name; only the key is new, and
         // the slow tick still treats it as a different item.
         manager->DeleteConnection(b);
         b = Add(EConnectionType::Client, "B2");
         page->OnTimer(CConnListDlg::kSlowTimer);
       },
       true, 2},
      {"a renamed kind counts as another pair",
       [&] {
         manager->DeleteConnection(b);
         b = Add(EConnectionType::Udp, "B2");
         page->OnTimer(CConnListDlg::kSlowTimer);
       },
       true, 2},
      {"a new count rebuilds without argument",
       [&] {
         // The key is kept as text so a later step can delete this connection by id.
         extraKey = Add(EConnectionType::Udp, "C").Text();
         Refresh();
       },
       true, 3},
      {"the fast tick never rebuilds",
       [&] {
         // After the delete, the fast tick leaves the shown count at 3. Only the slow tick below
         // notices the drop to 2.
         manager->DeleteConnection(Common::CConnID(extraKey));
         page->OnTimer(CConnListDlg::kFastTimer);
       },
       false, 3},
      {"the slow tick does", [&] { page->OnTimer(CConnListDlg::kSlowTimer); }, true, 2},
  };
  for (const Step& step : steps) {
    // A fresh sentinel before every step makes Rebuilt report on that step alone.
    PlantSentinel();
    step.act();
    EXPECT_EQ(Rebuilt(), step.rebuilt) << step.what;
    EXPECT_EQ(page->ShownItems(), step.shown) << step.what;
  }
  // `a` survives every step. `b` holds the last replacement, whose "_sent" line must exist after
  // the final rebuild.
  EXPECT_NE(doc.ElementById(a.Text()), 0);
  EXPECT_NE(doc.ElementById(b.Text() + "_sent"), 0);
  // The hook calls across all steps are compared as one exact sequence. No "show" call appears in
  // it.
  EXPECT_EQ((std::vector<std::string>{"pane", "flag on", "pane", "flag on", "pane", "flag on", "pane", "flag on",
                                      "pane", "flag on"}),
            viewCalls);
}

TEST_F(ConnListDlgTest, ChangedValuesRewriteOnlyTheirLines) {
  Linked();
  const auto key = Add(EConnectionType::Client, "A").Text();
  Ready();
  const auto c = manager->FindById(Common::CConnID(key));
  // Clears the change flags left by the add, so only the Status calls below mark lines as changed.
  c->TakeChangeFlags();
  // Every line is stamped "untouched", so any line the tick rewrites shows up as changed text.
  for (const char* suffix : {"_localport", "_protocoltype", "_active_conns", "_sent"})
    SetHtml(key + suffix, "untouched");

  GUIConnections::SStatusReport r;
  // 1536 bytes is 1536 / 1024 = 1.5, shown as "1.50 KB"; 3 bytes stays "3 B".
  r.sent = 1536;
  r.recv = 3;
  Status(c, r);
  // Only the counters changed, so only the "_sent" line is rewritten and the other three stay
  // "untouched".
  page->OnTimer(CConnListDlg::kFastTimer);
  EXPECT_EQ(Text(key + "_sent"), "Sent: 1.50 KB / Received: 3 B");
  for (const char* suffix : {"_localport", "_protocoltype", "_active_conns"})
    EXPECT_EQ(Html(key + suffix), "untouched") << suffix;

  r.portState = 2;
  // The comma-separated port settings are shown with hyphens: "19200,E,7,2" becomes "19200-E-7-2".
  r.portSettings = "19200,E,7,2";
  r.hosts = {{"h", 1, 1, 0, 0, {}}};
  Status(c, r);
  page->OnTimer(CConnListDlg::kFastTimer);
  EXPECT_EQ(Text(key + "_localport"), "COM1 [Real]: 19200-E-7-2");
  EXPECT_EQ(Text(key + "_protocoltype"), "RAW, Client, Connected");
  EXPECT_EQ(Text(key + "_active_conns"), "Active connections:  1 / 0");

  // A line whose text is what was written last is not written again, even with its bit set.
  SetHtml(key + "_sent", "untouched");
  // The value changes and changes back. The change bit is set, but the text formats the same as
  // the last one written, so the stamped line stays.
  r.sent = 1537;
  Status(c, r);
  r.sent = 1536;
  Status(c, r);
  page->OnTimer(CConnListDlg::kFastTimer);
  EXPECT_EQ(Html(key + "_sent"), "untouched");
}

// A UDP connection made in the window, then edited: its item was drawn while it was not yet
// listening, and the edit gives its key a new connection object whose figures a new object starts
// with. After each, the next tick shows what the service reports.
TEST_F(ConnListDlgTest, LinesFollowTheServiceAfterCreationAndAfterAnEdit) {
  Linked();
  CConnectionSettings s = Settings("COM4");
  s.hasLocalPort = true;
  s.localPort = 35009;
  // Reports arrive only through Status below, so the first drawing reflects no service report.
  const auto id = *manager->AddConnection(Make(EConnectionType::Udp, "U", s), false);
  const std::string key = id.Text();
  Ready();
  // With no report yet, the line shows "Disconnected" and the configured local port 35009.
  EXPECT_EQ(Text(key + "_protocoltype"), "UDP RAW, Disconnected, 35009");

  GUIConnections::SStatusReport r;
  r.serverState = 2;
  r.sent = 1536;
  r.hosts = {{"127.0.0.1", 40000, 1, 0, 0, {}}};
  Status(manager->FindById(id), r);
  page->OnTimer(CConnListDlg::kFastTimer);
  EXPECT_EQ(Text(key + "_protocoltype"), "UDP RAW, Listening, 35009");
  EXPECT_EQ(Text(key + "_active_conns"), "Active connections:   1 ");
  EXPECT_EQ(Text(key + "_sent"), "Sent: 1.50 KB / Received: 0 B");

  s.name = "U";
  s.localPort = 41295;
  // The edit replaces the connection object behind the same key. The object is looked up again,
  // and reports must go to the new one.
  ASSERT_TRUE(manager->UpdateConnection(s, id));
  const auto edited = manager->FindById(id);
  ASSERT_EQ(edited->GetSettings().localPort, 41295);
  // The service made the connection anew: listening, no peer yet, nothing counted.
  r.sent = 0;
  r.hosts.clear();
  Status(edited, r);
  page->OnTimer(CConnListDlg::kFastTimer);
  EXPECT_EQ(Text(key + "_protocoltype"), "UDP RAW, Listening, 41295");
  EXPECT_EQ(Text(key + "_active_conns"), "Active connections:   0 ");
  EXPECT_EQ(Text(key + "_sent"), "Sent: 0 B / Received: 0 B");
}

TEST_F(ConnListDlgTest, RebuildKeepsExpansionNotSelection) {
  Linked();
  const auto a = Add(EConnectionType::Server, "A").Text();
  const auto b = Add(EConnectionType::Server, "B").Text();
  Ready();
  // `a` is marked both open and active before the rebuild. Afterwards only "open" survives, and
  // the open chevron is drawn.
  SetClass(a, "con_item open active");
  Add(EConnectionType::Udp, "C");
  Refresh();
  EXPECT_EQ(Class(a), "con_item open");
  EXPECT_EQ(Class(b), "con_item");
  DocBatch q;
  // Three FirstElement steps walk item, title div, link, then icon, following the item markup that
  // ConnListMarkupTest checks.
  auto icon = q.Get(q.FirstElement(q.FirstElement(q.FirstElement(q.ById(a)))), "class");
  EXPECT_EQ(doc.Run(q).TextAt(icon), "icon icon-chevron-down");
}

// An item the user opens or closes while the page writes the list (after the page read the items)
// stays as the user left it, whichever write it races.
TEST_F(ConnListDlgTest, AnItemOpenedOrClosedDuringAWriteStaysSo) {
  Linked();
  const auto a = Add(EConnectionType::Server, "A").Text();
  const auto b = Add(EConnectionType::Server, "B").Text();
  Ready();
  // `b` starts open. Each case's hook then sets both classes to what the user's click would leave
  // between the page's read and its write.
  SetClass(b, "con_item open");
  struct Case {
    const char* what;
    std::string aAtClick, bAtClick;  // the classes the click leaves
    std::function<void()> write;
    std::string aAfter, bAfter;
  };
  // The cases run in order, and each starts from the classes the previous case left.
  const Case cases[] = {
      {"a rebuild", "con_item open", "con_item", [&] { Add(EConnectionType::Udp, "C"); Refresh(); },
       "con_item open", "con_item"},
      {"the selection set", "con_item", "con_item open", [&] { page->UpdateSelection(a); }, "con_item active",
       "con_item open"},
      {"the selection cleared", "con_item active open", "con_item", [&] { page->ClearSelection(); }, "con_item open",
       "con_item"},
  };
  for (const Case& k : cases) {
    // The hook captures `k` by reference; this is safe because it runs inside k.write() while `k`
    // is still in scope.
    clicking.beforeWrite = [&] {
      SetClass(a, k.aAtClick);
      SetClass(b, k.bAtClick);
    };
    k.write();
    // The hook runs only on a writing batch, so a null hook here proves the case wrote and the
    // race really happened.
    EXPECT_EQ(clicking.beforeWrite, nullptr) << k.what << ": nothing was written";
    EXPECT_EQ(Class(a), k.aAfter) << k.what;
    EXPECT_EQ(Class(b), k.bAfter) << k.what;
  }
  DocBatch q;
  auto icon = q.Get(q.FirstElement(q.FirstElement(q.FirstElement(q.ById(a)))), "class");
  EXPECT_EQ(doc.Run(q).TextAt(icon), "icon icon-chevron-down");
}

TEST_F(ConnListDlgTest, LinkStateGreysButtonsTellsTheMainWindowAndChangesTheEmptyText) {
  Ready();
  // Before the link is up, the buttons carry "disable_init" and the list shows the not-running
  // text.
  EXPECT_EQ(Class("table_buttons"), "disable_init");
  EXPECT_EQ(Text("list_of_"),
            "The Pontivar service is not running. Start it by pressing \"Turn on Pvx\" on the toolbar.");
  Linked();
  page->UpdateServiceState();
  EXPECT_EQ(Class("table_buttons"), "");
  EXPECT_EQ(Text("list_of_"), "You haven't created any connections yet.");
  // The link coming up sends nothing to the main window.
  EXPECT_TRUE(main.Take().empty());

  manager->ClosePipe();
  page->UpdateServiceState();
  // State is checked twice after the pipe closes, yet only one OnStopWork is recorded: the notice
  // follows the change, not each call.
  page->UpdateServiceState();
  EXPECT_EQ(main.Take(), std::vector<std::string>{"OnStopWork 1 -"});
  EXPECT_EQ(Class("table_buttons"), "disable_init");
  EXPECT_EQ(Text("list_of_"),
            "The Pontivar service is not running. Start it by pressing \"Turn on Pvx\" on the toolbar.");

  // With the link down the information page being read stays (the window says the service does
  // not answer); the list pane is flagged down.
  page->OnTimer(CConnListDlg::kSlowTimer);
  // With the link down, the two ticks make only the "flag off" call and never ask the view to show
  // another page.
  page->OnTimer(CConnListDlg::kFastTimer);
  EXPECT_EQ((std::vector<std::string>{"flag off"}), viewCalls);
}

TEST_F(ConnListDlgTest, ClicksAndCommandsFollowTheLink) {
  const auto key = Add(EConnectionType::Server, "A").Text();
  Ready();
  struct Case {
    const char* what;
    bool linked;
    std::function<void()> act;
    std::vector<std::string> sent;
  };
  // The clicked element's id goes into an attribute on "list_of_", while the click event itself
  // carries an empty id. The page must read the attribute to learn which item was hit.
  auto click = [&](const std::string& clicked, const std::string& cls) {
    doc.Set(doc.ElementById("list_of_"), CConnListDlg::kClickedAttribute, clicked);
    page->HandleEvent(Json{{"ev", "click"}, {"id", ""}, {"className", cls}});
  };
  auto navigate = [&](const std::string& fragment) {
    page->HandleEvent(Json{{"ev", "navigate"}, {"url", "http://127.0.0.1:1/list.html" + fragment}});
  };
  // Unlinked cases come first, and Linked is called once at the first linked case. The order
  // matters because the loop never takes the link down again.
  const std::vector<Case> cases = {
      {"a line opens the information page", false, [&] { click(key + "_sent", "con_param_click"); },
       {"GoNextWindow 8 " + key}},
      {"the item body as well", false, [&] { click(key, "con_item_body"); }, {"GoNextWindow 8 " + key}},
      {"an unbound class does nothing", false, [&] { click(key, "con_item open"); }, {}},
      {"#add while down does nothing", false, [&] { navigate("#add"); }, {}},
      {"delete while down does nothing", false, [&] { page->HandleEvent(Json{{"ev", "click"}, {"id", "delete2"}}); }, {}},
      {"#SERVER in capitals", true, [&] { navigate("#SERVER"); }, {"GoNextWindow 3 -"}},
      {"#client", true, [&] { navigate("#client"); }, {"GoNextWindow 2 -"}},
      {"#Udp", true, [&] { navigate("#Udp"); }, {"GoNextWindow 4 -"}},
      {"#add", true, [&] { navigate("#add"); }, {"GoNextWindow 1 -"}},
      {"another fragment", true, [&] { navigate("#delete"); }, {}},
      {"delete all", true, [&] { page->HandleEvent(Json{{"ev", "click"}, {"id", "id_delete"}}); },
       {"DeleteConnection 1 -"}},
  };
  for (const Case& k : cases) {
    if (k.linked && !manager->IsLinkUp())
      Linked();
    k.act();
    EXPECT_EQ(main.Take(), k.sent) << k.what;
  }
}

TEST_F(ConnListDlgTest, SelectionFollowsTheKeyShown) {
  // The key text is also the item element's id, so Class(a) reads that item's class.
  const auto a = Add(EConnectionType::Server, "A").Text();
  const auto b = Add(EConnectionType::Server, "B").Text();
  Ready();
  page->UpdateSelection(a);
  EXPECT_EQ(Class(a), "con_item active");
  page->UpdateSelection(b);
  EXPECT_EQ(Class(a), "con_item");
  EXPECT_EQ(Class(b), "con_item active");
  page->ClearSelection();
  EXPECT_EQ(Class(b), "con_item");
}

TEST_F(ConnListDlgTest, TheLinkOutlivesThePage) {
  Linked();
  Ready();
  // Destroying the page must not close the manager's link.
  page.reset();
  EXPECT_TRUE(manager->IsLinkUp());
}

}  // namespace
}  // namespace Gui
