// CMainFrame: commands, messages, timers, start-up completion, deletion and the service toggle.
#include "gui/frame/MainFrame.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "Common/ConnId.h"
#include "gui/core/ActivityLog.h"
#include "gui/frame/ActivityLogFrame.h"
#include "gui/core/ConfigBackup.h"
#include "gui/core/ConnManager.h"
#include "gui/core/Dialogs.h"
#include "gui/core/GuiOptions.h"
#include "gui/frame/RightView.h"
#include "gui/pages/SelectConnDlg.h"
#include "gui/pages/ConnListDlg.h"
#include "gui/pages/EditableDialog.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/PageType.h"
#include "platform/WholeNumber.h"

namespace Gui {

// Process-wide flag held in a function-local static; Run sets it before the window is built and
// OnHtmlDocumentReady clears it once the first page is shown.
std::atomic<bool>& StartingFlag() {
  static std::atomic<bool> starting{false};
  return starting;
}

namespace {

constexpr const char* kManualUrl = "https://www.pontivar.com/user-guide/";

// The key travels as a std::string payload; a missing payload, another type or an empty string all
// mean no key, which is how the history replay's empty key becomes none again.
std::optional<std::string> KeyOf(const Message& m) {
  if (const auto* text = std::any_cast<std::string>(&m.payload); text != nullptr && !text->empty())
    return *text;
  return std::nullopt;
}

}  // namespace

// The title stored in history entries; an unknown type gives none, which GoToPage turns into an
// empty title. Both editing types give the same text, so their entries compare equal under
// CNextConnection::Equals.
std::optional<std::string> GetPageTitle(int type, const std::string& name) {
  switch (type) {
    case kPageWelcome: return "Welcome screen";
    case kPageChooser: return "Select the type of connection";
    case kPageNewClient: return "Create Client connection";
    case kPageNewServer: return "Create Server connection";
    case kPageNewUdp: return "Create UDP connection";
    case kPageMirror: return "Creating Mirror connection for " + name;
    case kPageEdit: return "Editing " + name;
    case kPageIncoming: return "Incoming requests";
    case kPageInfo: return "Information about " + name;
    case kPageChooserAgain: return "Select the type of connection " + name;
    case kPageEditMirrored: return "Editing " + name;
    default: return std::nullopt;
  }
}

CMainFrame::CMainFrame(UiLoop& loop, CConnManager& manager, CRightView& view, PageDocument& shell,
                       CActivityLogFrame* log, Hooks hooks)
    : loop_(loop),
      manager_(manager),
      view_(view),
      shell_(shell),
      log_(log),
      hooks_(std::move(hooks)),
      window_(loop.AddTarget()),
      history_([this](int type, const std::optional<std::string>& key) {
        // Send, not Post: the replay's page switch is handled before Replay clears its replaying
        // flag, so the Push it causes is ignored.
        loop_.Send(window_,
                   Message(PageMessages::GoNextWindowEx(), static_cast<std::uint64_t>(type), 0,
                           key.value_or(std::string())));
      }) {
  view_.SetMainWindow(window_);
  // The first caption comes from the service manager, before the link to the service has said
  // anything.
  toggleCaption_ = IsServiceRunning() ? kTurnOffText : kTurnOnText;
  loop_.On(window_, PageMessages::GoNextWindow(), [this](const Message& m) -> std::int64_t {
    // Answers 1 when the page changed, 0 when the view refused it.
    return GoToPage(static_cast<int>(m.wParam), KeyOf(m)) ? 1 : 0;
  });
  loop_.On(window_, PageMessages::GoNextWindowEx(), [this](const Message& m) -> std::int64_t {
    const int type = static_cast<int>(m.wParam);
    const auto key = KeyOf(m);
    const bool changed = GoToPage(type, key);
    // The list selection always follows the key for information and mirror pages, for the editor
    // only when the page changed; any other changed switch without a key clears the selection.
    if (type == kPageInfo || type == kPageMirror || (type == kPageEdit && changed))
      view_.ListPage().UpdateSelection(key.value_or(std::string()));
    else if (changed && !key)
      view_.ListPage().UpdateSelection(std::string());
    return changed ? 1 : 0;
  });
  loop_.On(window_, PageMessages::DeleteConnection(), [this](const Message& m) -> std::int64_t {
    OnDeleteConnection(KeyOf(m));
    return 0;
  });
  loop_.On(window_, PageMessages::HideActivityLog(), [this](const Message&) -> std::int64_t {
    if (log_ != nullptr) log_->Hide();
    return 0;
  });
  loop_.On(window_, PageMessages::DocumentReady(), [this](const Message&) -> std::int64_t {
    OnHtmlDocumentReady();
    return 0;
  });
  loop_.On(window_, PageMessages::ServiceStatusChanged(), [this](const Message&) -> std::int64_t {
    OnServiceStatusChanged();
    return 0;
  });
  loop_.On(window_, PageMessages::AwaitOutcome(), [this](const Message& m) -> std::int64_t {
    if (const auto* name = std::any_cast<std::string>(&m.payload))
      OnAwaitOutcome(*name, m.wParam != 0);
    return 0;
  });
  loop_.On(window_, PageMessages::AnnounceChange(), [this](const Message& m) -> std::int64_t {
    if (const auto* text = std::any_cast<std::string>(&m.payload))
      OnAnnounceChange(*text);
    return 0;
  });
  loop_.On(window_, PageMessages::StopWork(), [this](const Message&) -> std::int64_t {
    OnStopWork();
    return 0;
  });
  // Without a link notice yet, the link is polled each tick until one arrives.
  if (!manager_.LinkNotice()) StartLinkWait();
  // Every tick posts a status change, which also counts down the status line's message and news in
  // UpdateStatus.
  loop_.SetTimer(window_, kStatusTimer, hooks_.tick,
                 [this] { loop_.Post(window_, Message(PageMessages::ServiceStatusChanged())); });
}

CMainFrame::~CMainFrame() {
  // The toggle thread uses this object and posts to window_, so it is joined before the target
  // goes.
  JoinToggle();
  loop_.RemoveTarget(window_);
}

void CMainFrame::JoinToggle() {
  if (toggle_.joinable()) toggle_.join();
}

void CMainFrame::StartLinkWait() {
  loop_.SetTimer(window_, kLinkWaitTimer, hooks_.tick, [this] {
    // The timer stops itself on the first tick that finds the notice and posts one status change.
    if (!manager_.LinkNotice()) return;
    loop_.KillTimer(window_, kLinkWaitTimer);
    loop_.Post(window_, Message(PageMessages::ServiceStatusChanged()));
  });
}

// Returns false when the view does not show the page; then neither content, history nor toolbar
// change.
bool CMainFrame::GoToPage(int type, const std::optional<std::string>& key) {
  // The page takes the keyboard once its refresh has written it.
  if (!view_.ShowPage(type, key, true)) return false;
  if (CBaseHtmlDlg* page = view_.Current(); page != nullptr) {
    // Only the mirror page gets the key in its content request; the other pages get an empty
    // string.
    loop_.Send(page->Target(),
               Message(PageMessages::UpdateHtmlContent(), 0, 0,
                       type == kPageMirror ? key.value_or(std::string()) : std::string()));
    view_.FocusWhenRefreshed(*page);
    const std::string name = page->ConnectionName();
    // The entry is keyed by the page's connection name and its title, which is what decides
    // duplicates and removal.
    history_.Push(type, name, GetPageTitle(type, name).value_or(std::string()),
                  key.value_or(std::string()));
  }
  UpdateToolbar();
  return true;
}

void CMainFrame::OnHtmlDocumentReady() {
  // pending_ of -1 means start-up is over, and later document-ready messages are ignored. Each
  // earlier one counts down and shows the chooser page again: with pending_ at 3, the first two
  // show it and the third chooses the first page.
  if (pending_ == -1) return;
  if (--pending_ > 0) {
    GoToPage(kPageChooserAgain, std::nullopt);
    return;
  }
  if (manager_.HasConnections() != 0) {
    GoToPage(kPageChooserAgain, std::nullopt);
  } else {
    // show starts at 1, so the welcome page is shown unless the options call writes 0.
    int32_t show = 1;
    CGuiOptions::Instance()->GetShowFirstLaunch(show);
    GoToPage(show != 0 ? kPageWelcome : kPageChooser, std::nullopt);
  }
  // From here on OnCommand accepts commands and OnShellReady hides the splash itself.
  StartingFlag().store(false);
  pending_ = -1;
  shell_.Call("shellSplash", {"false"});
  UpdateToolbar();
  if (hooks_.started) hooks_.started();
}

void CMainFrame::OnShellReady() {
  // A reloaded shell has lost what was sent, and UpdateToolbar and ShowStatus skip text equal to
  // what they last sent, so both caches are reset.
  shownToolbar_.clear();
  UpdateToolbar();
  shownStatus_ = "\n";  // no text the line can hold: a fresh shell gets it anew
  UpdateStatus();
  // During start-up the splash stays until OnHtmlDocumentReady shows the first page.
  if (pending_ == -1) {
    view_.ApplyLayout();
    shell_.Call("shellSplash", {"false"});
  }
}

void CMainFrame::MarkEditorSaved() {
  // The current editor, if any, is marked saved before the page switch that follows a deletion.
  if (CEditableDialog* editor = view_.CurrentEditor(); editor != nullptr) editor->SetSaved(true);
}

void CMainFrame::OnDeleteConnection(const std::optional<std::string>& key) {
  // No key means every connection; with none there is nothing to ask.
  if (!key) {
    if (manager_.HasConnections() == 0) return;
    if (Dialogs().MessageBox("Are you sure you want to delete all connections?", kBoxCaption,
                             BoxButtons::YesNo, BoxIcon::Question,
                             BoxDefault::Second) == kAnswerYes)
      DeleteAllConnections();
    return;
  }
  const Common::CConnID id(*key);
  const ConnectionPtr connection = manager_.FindById(id);
  // A key the manager no longer knows only leads back to a chooser page.
  if (!connection) {
    GoToPage(manager_.HasConnections() != 0 ? kPageChooserAgain : kPageChooser, std::nullopt);
    return;
  }
  const std::string name = connection->GetName();
  if (Dialogs().MessageBox("Are you sure you want to delete " + name + " connection", kBoxCaption,
                           BoxButtons::YesNo, BoxIcon::Question,
                           BoxDefault::Second) != kAnswerYes)
    return;
  // A failed deletion is logged, and the history and page still move on as though it went through.
  try {
    manager_.DeleteConnection(id);
  } catch (const std::exception& e) {
    LogActivity(std::string("Deleting the connection failed: ") + e.what());
  }
  // Removed by name, the field CNextConnection entries compare on.
  history_.RemoveConnection(name);
  MarkEditorSaved();
  GoToPage(manager_.HasConnections() != 0 ? kPageChooserAgain : kPageChooser, std::nullopt);
}

bool CMainFrame::DeleteAllConnections() {
  // The list is copied first, so the names are still at hand for the history after the deletion;
  // an empty list returns false without deleting.
  const auto copy = manager_.GetConnections();
  if (copy.empty()) return false;
  try {
    manager_.DeleteConnections();
  } catch (const std::exception& e) {
    LogActivity(std::string("Deleting the connections failed: ") + e.what());
  }
  for (const auto& entry : copy) history_.RemoveConnection(entry.connection->GetName());
  MarkEditorSaved();
  // Posted, so the switch runs after the current handler, for example after the restore that
  // called this.
  loop_.Post(window_, Message(PageMessages::GoNextWindow(), kPageChooser, 0));
  return true;
}

void CMainFrame::OnServiceStatusChanged() {
  const bool up = manager_.IsLinkUp();
  // The table is emptied while the link is down and its keys are new after it comes back.
  if (!up && manager_.HasConnections() == 0) history_.Clear();
  linkWasUp_ = up;
  toggleCaption_ = up ? kTurnOffText : kTurnOnText;
  view_.ChooserPage().UpdateServiceState();
  UpdateToolbar();
  view_.ListPage().UpdateServiceState();
  UpdateStatus();
}

void CMainFrame::OnAwaitOutcome(const std::string& name, bool update) {
  // A name and kind already awaited is kept once; message_ is cleared so the waiting line replaces
  // an earlier outcome.
  const std::pair<std::string, bool> request{name, update};
  if (std::find(awaited_.begin(), awaited_.end(), request) == awaited_.end())
    awaited_.push_back(request);
  message_.clear();
  UpdateStatus();
}

std::string CMainFrame::StatusText() const {
  using EAnswer = CConnManager::EAnswer;
  std::string text;
  // Joins the service state, each waiting line, the outcome message and the news with single
  // spaces, skipping empty parts; "not running" with an awaited update of "a" gives "The service
  // is not running. Not known yet whether the changes of connection "a" were saved: waiting for
  // the service."
  switch (manager_.ServiceAnswer()) {
    case EAnswer::kNotRunning: text = "The service is not running."; break;
    case EAnswer::kNotAnswering: text = "The service does not answer. Waiting for it..."; break;
    case EAnswer::kUnknown:
    case EAnswer::kAnswering: break;
  }
  const auto add = [&text](const std::string& more) {
    if (more.empty()) return;
    text += (text.empty() ? "" : " ") + more;
  };
  for (const auto& [name, update] : awaited_)
    add("Not known yet whether " + std::string(update ? "the changes of " : "") + "connection \"" +
        name + (update ? "\" were" : "\" was") + " saved: waiting for the service.");
  add(message_);
  add(news_);
  return text;
}

void CMainFrame::UpdateStatus() {
  // An awaited request's outcome is known once the service has answered a list asked for after
  // the link came back (a list that may predate the request is asked again first).
  if (!awaited_.empty() && manager_.IsLinkUp() &&
      manager_.ServiceAnswer() == CConnManager::EAnswer::kAnswering &&
      manager_.PassCounter() >= 2 && !manager_.ListForced()) {
    std::string told;
    for (const auto& [name, update] : awaited_) {
      // A change is judged by what the list now holds, which the connection's pages show.
      const std::string line =
          update ? "The service answers again: connection \"" + name + "\" shows what it holds."
          : manager_.FindByName(name) ? "The service has saved connection \"" + name + "\"."
                                      : "The service has not saved connection \"" + name + "\".";
      LogActivity(line);
      told += (told.empty() ? "" : " ") + line;
    }
    awaited_.clear();
    message_ = told;
    // The outcomes stay on the line for kMessageTicks status updates; the update that sets them
    // does not count.
    messageTicks_ = kMessageTicks;
  } else if (!message_.empty() && messageTicks_ > 0 && --messageTicks_ == 0) {
    message_.clear();
  }
  // The news counts down on its own, so it may outlast or precede the message.
  if (!news_.empty() && newsTicks_ > 0 && --newsTicks_ == 0)
    news_.clear();
  // Keys are followed only under the same answering and list-pass conditions as the outcomes.
  if (manager_.IsLinkUp() && manager_.ServiceAnswer() == CConnManager::EAnswer::kAnswering &&
      manager_.PassCounter() >= 2)
    FollowRenewedKey();
  ShowStatus();
}

void CMainFrame::OnAnnounceChange(const std::string& text) {
  // One refresh's changes are one announcement; the next one replaces it.
  news_ = text;
  // The news gets a full count again, whatever was left of the last one.
  newsTicks_ = kMessageTicks;
  ShowStatus();
}

void CMainFrame::ShowStatus() {
  const std::string text = StatusText();
  // OnShellReady's "\n" never equals a built text, so the next call always sends.
  if (text == shownStatus_) return;
  shownStatus_ = text;
  shell_.Call("shellStatus", {text});
}

void CMainFrame::FollowRenewedKey() {
  // A service that ran again lists its connections under new keys: the page shown for one of them
  // (its information, its editor) follows its connection by name, and keeps what was typed.
  CBaseHtmlDlg* page = view_.Current();
  // Nothing to follow when no page is shown, it has no connection, or its key is still listed.
  if (page == nullptr || page->ConnectionName().empty() || manager_.FindById(page->ConnectionId()))
    return;
  for (const auto& entry : manager_.GetConnections()) {
    if (entry.connection->GetName() != page->ConnectionName()) continue;
    // The first listed connection with the page's name takes over; the list selection follows its
    // new key.
    page->SetConnection(entry.id);
    view_.ListPage().UpdateSelection(entry.id.Text());
    return;
  }
}

void CMainFrame::OnStopWork() {
  // The page and what was typed on it stay: the status line says that the service does not answer,
  // and the commands that need it wait until it does.
  manager_.ClearLinkNotice();
  StartLinkWait();
  loop_.Post(window_, Message(PageMessages::ServiceStatusChanged()));
}

std::unique_ptr<Platform::CServiceControl> CMainFrame::ServiceControl() {
  // A hook, when set, makes the control; otherwise the platform's. A null control reads as not
  // running.
  return hooks_.serviceControl ? hooks_.serviceControl() : Platform::MakeServiceControl();
}

bool CMainFrame::IsServiceRunning() {
  const auto control = ServiceControl();
  if (!control) return false;
  const auto state = control->QueryState();
  // A pending start counts as running, so the toggle then stops.
  return state == Platform::EServiceState::Running ||
         state == Platform::EServiceState::StartPending;
}

void CMainFrame::OnToggleService() {
  // The flag is cleared by the worker thread, hence atomic; a click during a toggle does nothing.
  if (toggling_.load()) return;  // one start or stop at a time
  // The previous worker is joined before toggle_ is assigned again, since assigning to a joinable
  // std::thread calls std::terminate.
  JoinToggle();
  const bool running = IsServiceRunning();
  // The link answers while the service manager reports it not running, so the toggle refuses.
  if (!running && manager_.IsLinkUp()) {
    // The service answers, but not as one the service manager started (it runs in a console,
    // "pvx_serv run"): the toggle can neither stop it nor start another beside it.
    const std::string text = std::string(kNotManagedText);
    LogActivity(text);
    Dialogs().MessageBox(text, kBoxCaption, BoxButtons::Ok, BoxIcon::Error);
    return;
  }
  // Before stopping, the chooser page is shown, synchronously.
  if (running) loop_.Send(window_, Message(PageMessages::GoNextWindow(), kPageChooser, 0));
  toggling_.store(true);
  UpdateToolbar();
  const MessageId done = UiLoop::RegisterMessage("ServiceToggleDone");
  loop_.On(window_, done, [this](const Message& m) -> std::int64_t {
    JoinToggle();
    UpdateToolbar();
    // The payload is the failure text, empty on success.
    const auto& failure = std::any_cast<const std::string&>(m.payload);
    if (!failure.empty()) {
      LogActivity(failure);
      Dialogs().MessageBox(failure, kBoxCaption, BoxButtons::Ok, BoxIcon::Error);
    }
    // The caption and status follow from the next status change.
    loop_.Post(window_, Message(PageMessages::ServiceStatusChanged()));
    return 0;
  });
  // The stop waits (bounded by the back end) for the service to end: off the UI thread.
  toggle_ = std::thread([this, running, done, control = ServiceControl()] {
    std::string failure;
    if (control) {
      const Platform::Result r = running ? control->Stop() : control->Start();
      if (!r.ok())
        failure =
            std::string(running ? "Cannot stop the service: " : "Cannot start the service: ") +
            r.message();
    } else {
      failure = "The service manager cannot be reached.";
    }
    // Cleared before the done message is posted; a toggle that comes first joins this thread in
    // JoinToggle before starting its own.
    toggling_.store(false);
    loop_.Post(window_, Message(done, 0, 0, failure));
  });
}

// One command of the window: when it is enabled, where the toolbar shows it and what it does.
struct CMainFrame::SCommand {
  // kAnswer: the link is up and the service is not known to leave requests unanswered.
  enum class EEnable { kAlways, kLink, kAnswer, kLinkAndNewer, kLinkAndOlder, kNoToggle };
  // The id the shell reports on a click; FindCommand matches it as given.
  const char* id;
  EEnable enable = EEnable::kAlways;
  const char* menu = nullptr;    // the button whose menu holds the entry; none: a button itself
  const char* text = nullptr;    // none: the command is not on the toolbar
  const char* icon = nullptr;    // a button's picture, images/tb-ICON.svg
  const char* title = nullptr;   // a button's tool tip
  bool split = false;            // a button that runs its command beside its menu
  bool toggle = false;           // the service toggle: caption and picture follow the link
  void (*run)(CMainFrame&) = nullptr;  // none: the button only opens its menu
};

// Built once; its order is the toolbar's order, and each entry with menu set sits under the button
// of that id.
const std::vector<CMainFrame::SCommand>& CMainFrame::Commands() {
  using E = SCommand::EEnable;
  static const std::vector<SCommand> table = {
      {.id = Cmd::kHome,
       .enable = E::kLink,
       .text = "",
       .icon = "home",
       .title = "Home",
       .run =
           [](CMainFrame& f) {
             // Home is sent and handled at once; New is posted and runs after the click's handler.
             f.loop_.Send(f.window_, Message(PageMessages::GoNextWindow(), kPageWelcome, 0));
           }},
      {.id = Cmd::kNew,
       .enable = E::kAnswer,
       .text = "New connection",
       .icon = "new",
       .split = true,
       .run =
           [](CMainFrame& f) {
             f.loop_.Post(f.window_, Message(PageMessages::GoNextWindow(), kPageChooser, 0));
           }},
      {.id = Cmd::kNewServer,
       .enable = E::kAnswer,
       .menu = Cmd::kNew,
       .text = "Server connection",
       .run = [](CMainFrame& f) { f.GoToPage(kPageNewServer, std::nullopt); }},
      {.id = Cmd::kNewClient,
       .enable = E::kAnswer,
       .menu = Cmd::kNew,
       .text = "Client connection",
       .run = [](CMainFrame& f) { f.GoToPage(kPageNewClient, std::nullopt); }},
      {.id = Cmd::kNewUdp,
       .enable = E::kAnswer,
       .menu = Cmd::kNew,
       .text = "UDP connection",
       .run = [](CMainFrame& f) { f.GoToPage(kPageNewUdp, std::nullopt); }},
      {.id = Cmd::kIncoming,
       .enable = E::kLink,
       .text = "Incoming requests",
       .icon = "incoming",
       .run =
           [](CMainFrame& f) {
             f.GoToPage(kPageIncoming, std::nullopt);
             // The incoming page belongs to no connection, so the list selection is cleared.
             f.view_.ListPage().UpdateSelection(std::string());
           }},
      {.id = Cmd::kBackupMenu, .text = "Backup and restore", .icon = "backup"},
      {.id = Cmd::kBackup,
       .enable = E::kLink,
       .menu = Cmd::kBackupMenu,
       .text = "Backup all settings",
       .run = [](CMainFrame& f) { BackupAllSettings(f.manager_); }},
      {.id = Cmd::kRestore,
       .enable = E::kLink,
       .menu = Cmd::kBackupMenu,
       .text = "Restore",
       .run =
           [](CMainFrame& f) { RestoreSettings(f.manager_, [&f] { f.DeleteAllConnections(); }); }},
      {.id = Cmd::kLog,
       .text = "Activity log",
       .icon = "log",
       .run =
           [](CMainFrame& f) {
             // Without a log frame the command only reports the missing frame.
             if (f.log_ == nullptr)
               Dialogs().MessageBox("Error: logging frame not created!", kBoxCaption,
                                    BoxButtons::Ok, BoxIcon::Error);
             else
               f.log_->Show();
           }},
      {.id = Cmd::kService,
       .enable = E::kNoToggle,
       .toggle = true,
       .run = [](CMainFrame& f) { f.OnToggleService(); }},
      {.id = Cmd::kHelp, .text = "Help", .icon = "help"},
      {.id = Cmd::kManual,
       .menu = Cmd::kHelp,
       .text = "User Manual",
       .run =
           [](CMainFrame& f) {
             if (f.hooks_.openUrl) f.hooks_.openUrl(kManualUrl);
           }},
      {.id = Cmd::kUpdate,
       .menu = Cmd::kHelp,
       .text = "Check for newer version",
       .run =
           [](CMainFrame& f) {
             if (f.hooks_.checkForUpdates) f.hooks_.checkForUpdates();
           }},
      {.id = Cmd::kAbout,
       .menu = Cmd::kHelp,
       .text = "About",
       .run =
           [](CMainFrame& f) {
             if (f.hooks_.about) f.hooks_.about();
           }},
      {.id = Cmd::kNewer,
       .enable = E::kLinkAndNewer,
       .run = [](CMainFrame& f) { f.history_.StepNewer(); }},
      {.id = Cmd::kOlder,
       .enable = E::kLinkAndOlder,
       .run = [](CMainFrame& f) { f.history_.StepOlder(); }},
  };
  return table;
}

const CMainFrame::SCommand* CMainFrame::FindCommand(const std::string& id) {
  // Linear search over the table; unknown ids give nullptr.
  for (const SCommand& c : Commands())
    if (id == c.id) return &c;
  return nullptr;
}

bool CMainFrame::IsMenuPart(std::string_view id) {
  // The shell names them after their button: "<id>_arrow" (a split button's arrow) and
  // "<id>_menu" (the menu itself).
  for (const std::string_view suffix : {std::string_view("_arrow"), std::string_view("_menu")}) {
    if (!id.ends_with(suffix)) continue;
    const SCommand* button = FindCommand(std::string(id.substr(0, id.size() - suffix.size())));
    // A "_arrow" id counts only for a split button, and either suffix only when some entry names
    // that button as its menu.
    if (button == nullptr || (suffix == "_arrow" && !button->split)) continue;
    for (const SCommand& c : Commands())
      if (c.menu != nullptr && std::string_view(c.menu) == button->id) return true;
  }
  return false;
}

bool CMainFrame::IsEnabled(const std::string& id) const {
  const SCommand* command = FindCommand(id);
  // Ids outside the table, such as history items, are enabled, so OnCommand reaches them.
  if (command == nullptr) return true;
  using E = SCommand::EEnable;
  switch (command->enable) {
    case E::kAlways: return true;
    case E::kLink: return manager_.IsLinkUp();
    case E::kAnswer:
      return manager_.IsLinkUp() &&
             manager_.ServiceAnswer() != CConnManager::EAnswer::kNotAnswering;
    case E::kLinkAndNewer: return manager_.IsLinkUp() && history_.CanStepNewer();
    case E::kLinkAndOlder: return manager_.IsLinkUp() && history_.CanStepOlder();
    case E::kNoToggle: return !toggling_.load();
  }
  return true;
}

Json CMainFrame::ToolbarJson() const {
  auto entry = [this](const SCommand& c) {
    Json j{
        {"id", c.id}, {"text", c.toggle ? toggleCaption_ : c.text}, {"disabled", !IsEnabled(c.id)}};
    if (c.icon != nullptr) j["icon"] = c.icon;
    if (c.toggle) j["icon"] = toggleCaption_ == kTurnOffText ? "service-on" : "service-off";
    if (c.title != nullptr) j["title"] = c.title;
    if (c.split) j["split"] = true;
    return j;
  };
  Json bar = Json::array();
  for (const SCommand& button : Commands()) {
    // Menu items go inside their button, and entries with neither text nor toggle (the history
    // steps) are left off the bar.
    if (button.menu != nullptr || (button.text == nullptr && !button.toggle)) continue;
    // The service toggle sits on the far side of the bar.
    if (button.toggle) bar.push_back(Json{{"spacer", true}});
    Json j = entry(button);
    Json menu = Json::array();
    for (const SCommand& item : Commands())
      if (item.menu != nullptr && std::string_view(item.menu) == button.id)
        menu.push_back(entry(item));
    if (!menu.empty()) j["menu"] = std::move(menu);
    bar.push_back(std::move(j));
  }
  return bar;
}

void CMainFrame::UpdateToolbar() {
  // The whole bar is compared as text; the cache is only updated when the shell call succeeds, so
  // a failed one is retried on the next update.
  const std::string json = ToolbarJson().dump();
  if (json == shownToolbar_) return;
  if (shell_.Call("shellToolbar", {json}).ok()) shownToolbar_ = json;
}

void CMainFrame::OnCommand(const std::string& id) {
  // The shell reports every click on it: only its toolbar's controls are commands (its dialogs'
  // buttons answer through their own events, and the rest is background).
  if (!id.starts_with(Cmd::kPrefix)) return;
  // The window takes no commands until start-up has shown the first page.
  if (pending_ != -1 || !IsEnabled(id)) return;
  // Table commands run first; a button without run, such as a menu-only button, does nothing here.
  if (const SCommand* command = FindCommand(id); command != nullptr) {
    if (command->run != nullptr) command->run(*this);
    return;
  }
  if (IsMenuPart(id)) return;  // the shell opens and closes the menu itself
  const std::string_view prefix = Cmd::kHistoryItem;
  // History items carry the entry index after the prefix; GoTo ignores an index past the end, and
  // text that is no whole number falls through to the message below.
  if (id.starts_with(prefix)) {
    if (const auto index =
            Platform::WholeNumber<size_t>(std::string_view(id).substr(prefix.size()))) {
      history_.GoTo(*index);
      return;
    }
  }
  std::fprintf(stderr, "pvx: no such command \"%s\"\n", id.c_str());
}

}  // namespace Gui
