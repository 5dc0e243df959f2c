// CMainFrame: page titles, command enabling, the first page after start-up, the delete flows and
// the service toggle (on a recording service control).
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "FrameFixture.h"
#include "gui/core/ConfigBackup.h"
#include "gui/core/GuiOptions.h"
#include "gui/frame/MainFrame.h"
#include "gui/core/ResourceTable.h"
#include "gui/pages/EditableDialog.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/PageType.h"
#include "platform/TextFile.h"

namespace PvxTest {
namespace {

using namespace Gui;
using Platform::EServiceState;

// A service control that records its calls and answers from its fields (any thread).
struct RecordingControl : Platform::CServiceControl {
  // The counters live apart from the control object and are held by shared_ptr, so the test can
  // read them after the frame has made or dropped its own control; they are atomic because the
  // control may be called from any thread.
  struct Shared {
    std::atomic<EServiceState> state{EServiceState::Running};
    std::atomic<int> starts{0}, stops{0};
    Platform::Result answer = Platform::Result::Ok();
  };
  explicit RecordingControl(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  Platform::Result Install(const std::string&) override { return Platform::Result::Ok(); }
  Platform::Result SetProgramPath(const std::string&) override { return Platform::Result::Ok(); }
  Platform::Result Remove() override { return Platform::Result::Ok(); }
  // Start and Stop count the call and return the same answer, so setting a failure affects both.
  Platform::Result Start() override {
    ++shared->starts;
    return shared->answer;
  }
  Platform::Result Stop() override {
    ++shared->stops;
    return shared->answer;
  }
  Platform::Result SetStartType(Platform::EStartType) override { return Platform::Result::Ok(); }
  // The state is only what the test last stored; a Stop call does not change it.
  EServiceState QueryState() override { return shared->state.load(); }
  std::string BackEndName() const override { return "recording"; }
  std::shared_ptr<Shared> shared;
};

struct MainFrame : FrameFixture {
  // This is the shared state, not a control: the hook below wraps it in a new RecordingControl
  // each time the frame asks for one.
  std::shared_ptr<RecordingControl::Shared> control = std::make_shared<RecordingControl::Shared>();
  std::unique_ptr<CMainFrame> frame;
  std::vector<Json> toolbars;

  void MakeFrame() {
    // The toolbar and splash handlers are defined before the frame is built, so calls made while
    // building it are answered; each toolbar is parsed and kept so tests can read the latest bar.
    shell.Define("shellToolbar", [this](const std::vector<std::string>& args) {
      toolbars.push_back(Json::parse(args.at(0)));
      return Json("true");
    });
    shell.Define("shellSplash", [](const std::vector<std::string>&) { return Json("true"); });
    CMainFrame::Hooks hooks;
    hooks.serviceControl = [this] { return std::make_unique<RecordingControl>(control); };
    frame = std::make_unique<CMainFrame>(loop, *manager, *view, shell, nullptr, std::move(hooks));
  }
  void TearDown() override {
    // The frame goes first, before the fixture tears down the view and the dialogs it was built
    // on.
    frame.reset();
    FrameFixture::TearDown();
  }
  // Runs posted messages until `done` (bounded).
  bool RunUntil(const std::function<bool()>& done) { return loop.RunModal(done, std::chrono::seconds(20)); }
  void AllReady() {
    // Nine ready reports finish start-up: TheFirstPageFollowsTheTableAndTheOption shows the first
    // page is chosen only at the ninth.
    for (int i = 0; i < 9; ++i) frame->OnHtmlDocumentReady();
  }
};

TEST(PageTitles, ComposedWithTheConnectionName) {
  const std::pair<int, const char*> cases[] = {
      {kPageWelcome, "Welcome screen"},
      {kPageChooser, "Select the type of connection"},
      {kPageNewClient, "Create Client connection"},
      {kPageNewServer, "Create Server connection"},
      {kPageNewUdp, "Create UDP connection"},
      {kPageMirror, "Creating Mirror connection for n"},
      {kPageEdit, "Editing n"},
      {kPageIncoming, "Incoming requests"},
      {kPageInfo, "Information about n"},
      {kPageChooserAgain, "Select the type of connection n"},
      {kPageEditMirrored, "Editing n"},
  };
  for (const auto& [type, title] : cases) EXPECT_EQ(GetPageTitle(type, "n"), title) << type;
  // An empty connection name leaves the trailing space after the fixed words.
  EXPECT_EQ(GetPageTitle(kPageChooserAgain, ""), "Select the type of connection ");
  // Type 11 has no title and gives nullopt rather than an empty text.
  EXPECT_EQ(GetPageTitle(11, "n"), std::nullopt);
}

TEST_F(MainFrame, CommandsNeedingTheServiceAreDisabledWithoutTheLink) {
  MakeFrame();
  const char* linked[] = {Cmd::kHome, Cmd::kNew, Cmd::kNewServer, Cmd::kNewClient, Cmd::kNewUdp, Cmd::kIncoming,
                          Cmd::kBackup, Cmd::kRestore};
  const char* always[] = {Cmd::kLog, Cmd::kService, Cmd::kManual, Cmd::kUpdate, Cmd::kAbout, Cmd::kHelp};
  // Without the link, every command that needs the service is disabled, while log, service toggle,
  // help and update stay enabled.
  for (const char* id : linked) EXPECT_FALSE(frame->IsEnabled(id)) << id;
  for (const char* id : always) EXPECT_TRUE(frame->IsEnabled(id)) << id;
  Linked();
  for (const char* id : linked) EXPECT_TRUE(frame->IsEnabled(id)) << id;
  // Disabled commands do nothing when clicked anyway.
  AllReady();
  frame->OnCommand(Cmd::kNewServer);
  EXPECT_EQ(view->CurrentKey(), "server");
  // Closing the pipe drops the link, so kIncoming is disabled again and the click leaves the
  // server page in place.
  manager->ClosePipe();
  frame->OnCommand(Cmd::kIncoming);
  EXPECT_EQ(view->CurrentKey(), "server");
}

TEST_F(MainFrame, OnlyTheToolbarsControlsAreCommands) {
  MakeFrame();
  Linked();
  AllReady();
  const std::string page = view->CurrentKey();
  // The shell reports every click: a dialog's own buttons, the file dialog's OK as Enter submits
  // it, a click on no control.
  for (const char* id : {"shell_filedlg_ok", "shell_btn_yes", "shell_about", ""}) {
    // Stderr is captured per id so each check sees only that click's output.
    testing::internal::CaptureStderr();
    frame->OnCommand(id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << id;
  }
  EXPECT_EQ(view->CurrentKey(), page);
  testing::internal::CaptureStderr();
  // An unknown cmd_ id, unlike the shell's own ids above, is reported on stderr with the id
  // quoted.
  frame->OnCommand("cmd_no_such_thing");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pvx: no such command \"cmd_no_such_thing\"\n");
}

TEST_F(MainFrame, TheFirstPageFollowsTheTableAndTheOption) {
  const struct {
    bool connections;
    std::optional<int32_t> option;  // none: the default
    std::string key;
    int type;
  } cases[] = {
      {false, std::nullopt, "welcome", kPageWelcome},
      {false, 0, "chooser", kPageChooser},
      {false, 5, "welcome", kPageWelcome},
      {true, 5, "chooser", kPageChooserAgain},
  };
  Linked();
  auto options = CGuiOptions::Instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + std::to_string(c.type));
    // The model is reset and the list refreshed so the manager's table matches the case before the
    // frame is rebuilt.
    SetModel(c.connections ? ConnectionList{{EConnectionType::Server, Record("S", "COM1")}} : ConnectionList{});
    manager->RefreshList();
    ASSERT_TRUE(options->SetShowFirstLaunch(c.option.value_or(CGuiOptions::kShowFirstLaunchDefault)));
    // The frame is rebuilt for each case so start-up runs afresh with the new option.
    frame.reset();
    MakeFrame();
    // The flag set here stays true through eight ready reports; the ninth clears it and moves
    // PendingDocuments from 1 to -1, not to 0.
    StartingFlag().store(true);
    for (int i = 0; i < 8; ++i) frame->OnHtmlDocumentReady();
    EXPECT_TRUE(StartingFlag().load());
    EXPECT_EQ(frame->PendingDocuments(), 1);
    frame->OnHtmlDocumentReady();
    EXPECT_FALSE(StartingFlag().load());
    EXPECT_EQ(frame->PendingDocuments(), -1);
    EXPECT_EQ(view->CurrentKey(), c.key);
    EXPECT_EQ(view->CurrentType(), c.type);
    // A page that loads again later changes nothing.
    ASSERT_TRUE(frame->GoToPage(kPageIncoming, std::nullopt));
    frame->OnHtmlDocumentReady();
    EXPECT_EQ(view->CurrentKey(), "incoming");
  }
}

TEST_F(MainFrame, DeletingOneConnectionAsksByNameAndEndsOnTheChooser) {
  ThreeConnections();
  MakeFrame();
  ASSERT_TRUE(frame->GoToPage(kPageEdit, KeyOf("C")));
  // The editor is marked unsaved to show that deleting its connection leaves the page without the
  // unsaved-changes question.
  view->CurrentEditor()->SetSaved(false);
  const size_t historyBefore = frame->History().Size();

  // The recording dialogs give these answers in order, one per box.
  dialogs.answers = {kAnswerNo};
  frame->OnDeleteConnection(KeyOf("C"));
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Are you sure you want to delete C connection");
  EXPECT_EQ(dialogs.boxes[0].buttons, BoxButtons::YesNo);
  // The default button is the second (No), so a bare Enter keeps the connection.
  EXPECT_EQ(dialogs.boxes[0].defaultButton, BoxDefault::Second) << "No, since Yes deletes";
  EXPECT_EQ(Names(), (std::vector<std::string>{"S", "C", "U"}));
  EXPECT_EQ(frame->History().Size(), historyBefore);

  dialogs.answers = {kAnswerYes};
  frame->OnDeleteConnection(KeyOf("C"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"S", "U"}));
  // The deletion reaches the fake service as a DELETE request, the last one it received.
  EXPECT_EQ(service.Types().back(), "DELETE");
  // The edited page asked nothing when it was left, and the chooser shows for the remaining ones.
  EXPECT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(view->CurrentType(), kPageChooserAgain);
  // The chooser-again title has an empty connection name here, so it ends in a space.
  EXPECT_EQ(frame->History().Entry(0).Name(), "Select the type of connection ");
  // Every history entry of the deleted connection is gone, so no step can replay its key.
  for (size_t i = 0; i < frame->History().Size(); ++i) EXPECT_NE(frame->History().Entry(i).ConnectionName(), "C");

  // A key that is gone: no question, straight to the chooser.
  frame->OnDeleteConnection(std::string("gone"));
  EXPECT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(view->CurrentType(), kPageChooserAgain);
}

TEST_F(MainFrame, DeletingAllConnectionsAsksOnceAndNoKeepsEverything) {
  ThreeConnections();
  MakeFrame();
  ASSERT_TRUE(frame->GoToPage(kPageInfo, KeyOf("S")));
  dialogs.answers = {kAnswerNo};
  frame->OnDeleteConnection(std::nullopt);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Are you sure you want to delete all connections?");
  EXPECT_EQ(dialogs.boxes[0].defaultButton, BoxDefault::Second) << "No, since Yes deletes";
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_EQ(view->CurrentKey(), "info");

  dialogs.answers = {kAnswerYes};
  frame->OnDeleteConnection(std::nullopt);
  // The switch to the chooser shows only after loop messages have run, hence the bounded wait;
  // with nothing left the first-time chooser type is shown.
  EXPECT_TRUE(RunUntil([&] { return view->CurrentType() == kPageChooser; }));
  EXPECT_TRUE(Names().empty());
  // With nothing left to delete, nothing is asked.
  frame->OnDeleteConnection(std::nullopt);
  EXPECT_EQ(dialogs.boxes.size(), 2u);
}

// A restore deletes through the window's delete-all: the edited page is left without the
// unsaved-changes question, the history forgets the old connections and the chooser shows.
TEST_F(MainFrame, RestoreDeletesThroughTheWindowsDeleteAll) {
  ThreeConnections();
  // This handler deletes the whole model on any DELETE, as delete-all needs; modelMutex guards the
  // model because the handler can run on another thread than the test.
  service.SetHandler([this](const std::string& type, const std::string&) -> std::optional<std::string> {
    std::lock_guard<std::mutex> lock(modelMutex);
    if (type == "GETLIST") return MakeListReply(model);
    if (type == "DELETE") model.clear();
    return Common::SuccessReplyText();
  });
  MakeFrame();
  AllReady();
  ASSERT_TRUE(frame->GoToPage(kPageInfo, KeyOf("S")));
  ASSERT_TRUE(frame->GoToPage(kPageEdit, KeyOf("C")));
  view->CurrentEditor()->SetSaved(false);
  const std::string file = temp / "backup.xml";
  // The backup holds one connection R, written to the file the file dialog answer then returns.
  const auto text = EncodeBackup({{EConnectionType::Server, Record("R", "COM9", 5009)}});
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(Platform::WriteFileAtomic(file, *text).ok());

  // Yes answers the restore warning and Ok the summary; a third box, such as the unsaved-changes
  // question, would have no answer.
  dialogs.answers = {kAnswerYes, kAnswerOk};
  dialogs.fileAnswers = {file};
  frame->OnCommand(Cmd::kRestore);
  EXPECT_TRUE(RunUntil([&] { return view->CurrentType() == kPageChooser; }));
  ASSERT_EQ(dialogs.boxes.size(), 2u) << "the warning and the summary, no unsaved-changes question";
  // The summary counts the one restored connection against the one in the file.
  EXPECT_NE(dialogs.boxes[1].text.find("1 of 1 connections were restored."), std::string::npos) << dialogs.boxes[1].text;
  for (size_t i = 0; i < frame->History().Size(); ++i)
    for (const char* gone : {"S", "C", "U"}) EXPECT_NE(frame->History().Entry(i).ConnectionName(), gone);
  EXPECT_EQ(Names(), std::vector<std::string>{"R"});
}

TEST_F(MainFrame, TheToggleStopsARunningServiceAfterShowingTheChooserAndReportsARefusal) {
  Linked();
  MakeFrame();
  // Before the nine ready reports the window ignores commands, so nothing is stopped.
  frame->OnCommand(Cmd::kService);  // before start-up has finished the window takes no commands
  EXPECT_EQ(control->stops.load(), 0);
  AllReady();
  ASSERT_TRUE(frame->GoToPage(kPageIncoming, std::nullopt));
  frame->OnCommand(Cmd::kService);
  // The stop finishes only after loop messages have run; the wait also needs ToggleRunning false,
  // so the toggle's work is over before the page is checked.
  EXPECT_TRUE(RunUntil([&] { return control->stops.load() == 1 && !frame->ToggleRunning(); }));
  EXPECT_EQ(view->CurrentType(), kPageChooser);
  EXPECT_TRUE(dialogs.boxes.empty());

  // A service that answers while the service manager says it is stopped was started by hand:
  // the toggle says so, and starts nothing.
  control->state = EServiceState::Stopped;
  frame->OnCommand(Cmd::kService);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, kNotManagedText);
  EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Error);
  EXPECT_EQ(control->starts.load(), 0);
  EXPECT_EQ(control->stops.load(), 1);

  service.Stop();
  manager->ClosePipe();
  // The failure carries a message and EPERM; the box shows the message after the fixed prefix.
  control->answer = Platform::Result::Fail("permission denied", EPERM);
  frame->OnCommand(Cmd::kService);
  EXPECT_TRUE(RunUntil([&] { return dialogs.boxes.size() == 2; }));
  EXPECT_EQ(control->starts.load(), 1);
  EXPECT_EQ(dialogs.boxes[1].text, "Cannot start the service: permission denied");
  EXPECT_EQ(dialogs.boxes[1].icon, BoxIcon::Error);
}

TEST_F(MainFrame, TheToggleCaptionFollowsTheLinkAndAnEmptiedTableClearsTheHistory) {
  ThreeConnections();
  MakeFrame();
  ASSERT_TRUE(frame->GoToPage(kPageInfo, KeyOf("S")));
  frame->OnServiceStatusChanged();
  EXPECT_EQ(frame->ToggleCaption(), kTurnOffText);
  ASSERT_FALSE(toolbars.empty());
  // Index 6 is the service toggle, since the spacer takes index 5 in the bar.
  EXPECT_EQ(toolbars.back()[6]["text"], kTurnOffText);
  EXPECT_EQ(toolbars.back()[6]["icon"], "service-on");

  // The link goes down and the worker empties the table: the old keys must not be replayed.
  service.Stop();
  manager->ClosePipe();
  // One pass of the worker with the link down fails to connect and empties the table.
  manager->RunPass();  // a failed connect empties the table
  ASSERT_EQ(manager->HasConnections(), 0u);
  frame->OnServiceStatusChanged();
  EXPECT_EQ(frame->ToggleCaption(), kTurnOnText);
  EXPECT_EQ(toolbars.back()[6]["text"], kTurnOnText);
  EXPECT_EQ(toolbars.back()[6]["icon"], "service-off");
  // Emptying the table clears the whole history, so none of the old connection keys can be
  // replayed.
  EXPECT_EQ(frame->History().Size(), 0u);
}

// Every button of the bar shows its own picture (images/tb-ICON.svg); menu items have none.
TEST_F(MainFrame, EveryToolbarButtonNamesItsPicture) {
  MakeFrame();
  frame->OnServiceStatusChanged();
  ASSERT_FALSE(toolbars.empty());
  std::vector<std::string> icons;
  for (const Json& item : toolbars.back()) {
    // Spacers have no icon and are skipped; menu entries must carry no icon at all.
    if (item.contains("spacer")) continue;
    icons.push_back(item.value("icon", ""));
    for (const Json& entry : item.value("menu", Json::array())) EXPECT_FALSE(entry.contains("icon")) << entry.dump();
  }
  const std::vector<std::string> expected{"home", "new", "incoming", "backup", "log", "service-off", "help"};
  EXPECT_EQ(icons, expected);
  // Both toggle pictures, not only the one shown, must be served from the embedded table at
  // /images/tb-NAME.svg.
  const ResourceTable served = ResourceTable::Embedded();
  for (const std::string icon : {"home", "new", "incoming", "backup", "log", "service-on", "service-off", "help"})
    EXPECT_NE(served.Find("/images/tb-" + icon + ".svg"), nullptr) << icon;
}

// The bar the shell draws (the browser tests read it), and every entry's "disabled" agreeing with
// the window's own enabling, with the link down and up.
TEST_F(MainFrame, TheToolbarAndTheEnablingReadOneCommandTable) {
  const Json linkedBar = Json::parse(R"([
    {"disabled":false,"icon":"home","id":"cmd_home","text":"","title":"Home"},
    {"disabled":false,"icon":"new","id":"cmd_new","split":true,"text":"New connection","menu":[
      {"disabled":false,"id":"cmd_new_server","text":"Server connection"},
      {"disabled":false,"id":"cmd_new_client","text":"Client connection"},
      {"disabled":false,"id":"cmd_new_udp","text":"UDP connection"}]},
    {"disabled":false,"icon":"incoming","id":"cmd_incoming","text":"Incoming requests"},
    {"disabled":false,"icon":"backup","id":"cmd_backup_menu","text":"Backup and restore","menu":[
      {"disabled":false,"id":"cmd_backup","text":"Backup all settings"},
      {"disabled":false,"id":"cmd_restore","text":"Restore"}]},
    {"disabled":false,"icon":"log","id":"cmd_log","text":"Activity log"},
    {"spacer":true},
    {"disabled":false,"icon":"service-on","id":"cmd_service","text":"Turn Off PVX temporarily"},
    {"disabled":false,"icon":"help","id":"cmd_help","text":"Help","menu":[
      {"disabled":false,"id":"cmd_manual","text":"User Manual"},
      {"disabled":false,"id":"cmd_update","text":"Check for newer version"},
      {"disabled":false,"id":"cmd_about","text":"About"}]}])");
  // The entries of a bar, buttons and menu entries, with their "disabled" taken out.
  auto entries = [](const Json& bar, std::map<std::string, bool>* disabled) {
    // The lambda records each entry's disabled flag into the map and strips it from a copy, so
    // bars are compared by shape apart from their enabling.
    Json shape = bar;
    for (Json& item : shape) {
      if (item.contains("spacer")) continue;
      if (disabled != nullptr) (*disabled)[item["id"]] = item["disabled"];
      item.erase("disabled");
      // value() returns a copy of the menu, so it is read there only; the flags are erased through
      // item["menu"] in the next loop.
      for (Json& entry : item.value("menu", Json::array()))
        if (disabled != nullptr) (*disabled)[entry["id"]] = entry["disabled"];
      if (item.contains("menu"))
        for (Json& entry : item["menu"]) entry.erase("disabled");
    }
    return shape;
  };
  // Without the link the toggle offers to turn the service on.
  Json unlinkedBar = linkedBar;
  unlinkedBar[6]["text"] = kTurnOnText;
  unlinkedBar[6]["icon"] = "service-off";
  MakeFrame();
  // The link is down in the first pass and up in the second; only with the link up is the whole
  // bar compared, flags included.
  for (const bool up : {false, true}) {
    if (up) Linked();
    frame->OnServiceStatusChanged();
    const Json bar = frame->ToolbarJson();
    if (up) {
      EXPECT_EQ(bar, linkedBar);
    }
    std::map<std::string, bool> disabled;
    EXPECT_EQ(entries(bar, &disabled), entries(up ? linkedBar : unlinkedBar, nullptr)) << up;
    // 15 ids: the seven buttons with an id, the spacer excluded, plus eight menu entries (3 + 2 +
    // 3).
    EXPECT_EQ(disabled.size(), 15u);
    for (const auto& [id, off] : disabled) EXPECT_EQ(off, !frame->IsEnabled(id)) << id << " " << up;
  }
}

TEST_F(MainFrame, HistoryReplayGoesThroughTheFrameAndRecordsNothing) {
  ThreeConnections();
  MakeFrame();
  AllReady();
  ASSERT_TRUE(frame->GoToPage(kPageInfo, KeyOf("S")));
  ASSERT_TRUE(frame->GoToPage(kPageIncoming, std::nullopt));
  ASSERT_TRUE(frame->GoToPage(kPageEdit, KeyOf("U")));
  // The first page shown at start-up is the fourth entry.
  ASSERT_EQ(frame->History().Size(), 4u);  // the first page too
  frame->OnCommand(Cmd::kOlder);
  EXPECT_EQ(view->CurrentKey(), "incoming");
  // The index counts from the newest entry: 0 is the U editor, 1 incoming, 2 the S info page; the
  // replay leaves the size unchanged.
  frame->OnCommand(std::string(Cmd::kHistoryItem) + "2");
  EXPECT_EQ(view->CurrentKey(), "info");
  EXPECT_EQ(view->Current()->ConnectionName(), "S");
  EXPECT_EQ(frame->History().Size(), 4u);
  EXPECT_EQ(frame->History().Position(), 2u);
  // With four entries, index 9 is out of range and is ignored.
  frame->OnCommand(std::string(Cmd::kHistoryItem) + "9");  // no such entry
  EXPECT_EQ(frame->History().Position(), 2u);
  // A malformed index is refused, never read as entry 0.
  for (const char* index : {"", "-1", "0x1", "1a", " 1", "99999999999999999999999"}) {
    frame->OnCommand(std::string(Cmd::kHistoryItem) + index);
    EXPECT_EQ(frame->History().Position(), 2u) << index;
  }
  // Index 0 goes back to the newest entry.
  frame->OnCommand(std::string(Cmd::kHistoryItem) + "0");
  EXPECT_EQ(frame->History().Position(), 0u);
}

}  // namespace
}  // namespace PvxTest
