// CMainFrame: commands, messages, timers, start-up completion, deletion and the service toggle.
#include "gui/frame/MainFrame.h"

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

namespace Gui {

std::atomic<bool>& StartingFlag() {
  static std::atomic<bool> starting{false};
  return starting;
}

namespace {

constexpr const char* kManualUrl = "https://www.pontivar.com/user-guide/";

std::optional<std::string> KeyOf(const Message& m) {
  if (const auto* text = std::any_cast<std::string>(&m.payload); text != nullptr && !text->empty()) return *text;
  return std::nullopt;
}

}  // namespace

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
        loop_.Send(window_, Message(PageMessages::GoNextWindowEx(), static_cast<std::uint64_t>(type), 0,
                                    key.value_or(std::string())));
      }) {
  view_.SetMainWindow(window_);
  toggleCaption_ = IsServiceRunning() ? kTurnOffText : kTurnOnText;
  loop_.On(window_, PageMessages::GoNextWindow(), [this](const Message& m) -> std::int64_t {
    return GoToPage(static_cast<int>(m.wParam), KeyOf(m)) ? 1 : 0;
  });
  loop_.On(window_, PageMessages::GoNextWindowEx(), [this](const Message& m) -> std::int64_t {
    const int type = static_cast<int>(m.wParam);
    const auto key = KeyOf(m);
    const bool changed = GoToPage(type, key);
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
  loop_.On(window_, PageMessages::StopWork(), [this](const Message&) -> std::int64_t {
    OnStopWork();
    return 0;
  });
  if (!manager_.LinkNotice()) StartLinkWait();
  loop_.SetTimer(window_, kStatusTimer, hooks_.tick,
                 [this] { loop_.Post(window_, Message(PageMessages::ServiceStatusChanged())); });
}

CMainFrame::~CMainFrame() {
  JoinToggle();
  loop_.RemoveTarget(window_);
}

void CMainFrame::JoinToggle() {
  if (toggle_.joinable()) toggle_.join();
}

void CMainFrame::StartLinkWait() {
  loop_.SetTimer(window_, kLinkWaitTimer, hooks_.tick, [this] {
    if (!manager_.LinkNotice()) return;
    loop_.KillTimer(window_, kLinkWaitTimer);
    loop_.Post(window_, Message(PageMessages::ServiceStatusChanged()));
  });
}

bool CMainFrame::GoToPage(int type, const std::optional<std::string>& key) {
  if (!view_.ShowPage(type, key)) return false;
  if (CBaseHtmlDlg* page = view_.Current(); page != nullptr) {
    loop_.Send(page->Target(),
               Message(PageMessages::UpdateHtmlContent(), 0, 0,
                       type == kPageMirror ? key.value_or(std::string()) : std::string()));
    const std::string name = page->ConnectionName();
    history_.Push(type, name, GetPageTitle(type, name).value_or(std::string()), key.value_or(std::string()));
  }
  UpdateToolbar();
  return true;
}

void CMainFrame::OnHtmlDocumentReady() {
  if (pending_ == -1) return;
  if (--pending_ > 0) {
    GoToPage(kPageChooserAgain, std::nullopt);
    return;
  }
  if (manager_.HasConnections() != 0) {
    GoToPage(kPageChooserAgain, std::nullopt);
  } else {
    int32_t show = 1;
    CGuiOptions::Instance()->GetShowFirstLaunch(show);
    GoToPage(show != 0 ? kPageWelcome : kPageChooser, std::nullopt);
  }
  StartingFlag().store(false);
  pending_ = -1;
  shell_.Call("shellSplash", {"false"});
  UpdateToolbar();
  if (hooks_.started) hooks_.started();
}

void CMainFrame::OnShellReady() {
  shownToolbar_.clear();
  UpdateToolbar();
  if (pending_ == -1) {
    view_.ApplyLayout();
    shell_.Call("shellSplash", {"false"});
  }
}

void CMainFrame::MarkEditorSaved() {
  if (CEditableDialog* editor = view_.CurrentEditor(); editor != nullptr) editor->SetSaved(true);
}

void CMainFrame::OnDeleteConnection(const std::optional<std::string>& key) {
  if (!key) {
    if (manager_.HasConnections() == 0) return;
    if (Dialogs().MessageBox("Are you sure you want to delete all connections?", kBoxCaption, BoxButtons::YesNo,
                             BoxIcon::Question) == kAnswerYes)
      DeleteAllConnections();
    return;
  }
  const Common::CConnID id(*key);
  const ConnectionPtr connection = manager_.FindById(id);
  if (!connection) {
    GoToPage(manager_.HasConnections() != 0 ? kPageChooserAgain : kPageChooser, std::nullopt);
    return;
  }
  const std::string name = connection->GetName();
  if (Dialogs().MessageBox("Are you sure you want to delete " + name + " connection", kBoxCaption, BoxButtons::YesNo,
                           BoxIcon::Question) != kAnswerYes)
    return;
  try {
    manager_.DeleteConnection(id);
  } catch (const std::exception& e) {
    LogActivity(std::string("Deleting the connection failed: ") + e.what());
  }
  history_.RemoveConnection(name);
  MarkEditorSaved();
  GoToPage(manager_.HasConnections() != 0 ? kPageChooserAgain : kPageChooser, std::nullopt);
}

bool CMainFrame::DeleteAllConnections() {
  const auto copy = manager_.GetConnections();
  if (copy.empty()) return false;
  try {
    manager_.DeleteConnections();
  } catch (const std::exception& e) {
    LogActivity(std::string("Deleting the connections failed: ") + e.what());
  }
  for (const auto& entry : copy) history_.RemoveConnection(entry.connection->GetName());
  MarkEditorSaved();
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
}

void CMainFrame::OnStopWork() {
  manager_.ClearLinkNotice();
  loop_.Send(window_, Message(PageMessages::GoNextWindow(), kPageChooser, 0));
  StartLinkWait();
  loop_.Post(window_, Message(PageMessages::ServiceStatusChanged()));
}

std::unique_ptr<Platform::CServiceControl> CMainFrame::ServiceControl() {
  return hooks_.serviceControl ? hooks_.serviceControl() : Platform::MakeServiceControl();
}

bool CMainFrame::IsServiceRunning() {
  const auto control = ServiceControl();
  if (!control) return false;
  const auto state = control->QueryState();
  return state == Platform::EServiceState::Running || state == Platform::EServiceState::StartPending;
}

void CMainFrame::OnToggleService() {
  if (toggling_.load()) return;  // one start or stop at a time
  JoinToggle();
  const bool running = IsServiceRunning();
  if (running) loop_.Send(window_, Message(PageMessages::GoNextWindow(), kPageChooser, 0));
  toggling_.store(true);
  UpdateToolbar();
  const MessageId done = UiLoop::RegisterMessage("ServiceToggleDone");
  loop_.On(window_, done, [this](const Message& m) -> std::int64_t {
    JoinToggle();
    UpdateToolbar();
    const auto& failure = std::any_cast<const std::string&>(m.payload);
    if (!failure.empty()) {
      LogActivity(failure);
      Dialogs().MessageBox(failure, kBoxCaption, BoxButtons::Ok, BoxIcon::Error);
    }
    loop_.Post(window_, Message(PageMessages::ServiceStatusChanged()));
    return 0;
  });
  // The stop waits (bounded by the back end) for the service to end: off the UI thread.
  toggle_ = std::thread([this, running, done, control = ServiceControl()] {
    std::string failure;
    if (control) {
      const Platform::Result r = running ? control->Stop() : control->Start();
      if (!r.ok()) failure = std::string(running ? "Cannot stop the service: " : "Cannot start the service: ") + r.message();
    } else {
      failure = "The service manager cannot be reached.";
    }
    toggling_.store(false);
    loop_.Post(window_, Message(done, 0, 0, failure));
  });
}

bool CMainFrame::IsEnabled(const std::string& id) const {
  const bool up = manager_.IsLinkUp();
  if (id == Cmd::kHome || id == Cmd::kNew || id == Cmd::kNewServer || id == Cmd::kNewClient || id == Cmd::kNewUdp ||
      id == Cmd::kIncoming || id == Cmd::kBackup || id == Cmd::kRestore)
    return up;
  if (id == Cmd::kNewer) return up && history_.CanStepNewer();
  if (id == Cmd::kOlder) return up && history_.CanStepOlder();
  if (id == Cmd::kService) return !toggling_.load();
  return true;
}

Json CMainFrame::ToolbarJson() const {
  // Each top-level button names its picture in images/ (tb-ICON.svg).
  auto item = [this](const char* id, const char* text, const char* icon = nullptr) {
    Json j{{"id", id}, {"text", text}, {"disabled", !IsEnabled(id)}};
    if (icon != nullptr) j["icon"] = icon;
    return j;
  };
  Json home = item(Cmd::kHome, "", "home");
  home["title"] = "Home";
  Json create = item(Cmd::kNew, "New connection", "new");
  create["split"] = true;
  create["menu"] = Json::array({item(Cmd::kNewServer, "Server connection"), item(Cmd::kNewClient, "Client connection"),
                                item(Cmd::kNewUdp, "UDP connection")});
  Json backup = item(Cmd::kBackupMenu, "Backup and restore", "backup");
  backup["menu"] = Json::array({item(Cmd::kBackup, "Backup all settings"), item(Cmd::kRestore, "Restore")});
  Json help = item(Cmd::kHelp, "Help", "help");
  help["menu"] = Json::array({item(Cmd::kManual, "User Manual"), item(Cmd::kUpdate, "Check for newer version"),
                              item(Cmd::kAbout, "About")});
  const char* serviceIcon = toggleCaption_ == kTurnOffText ? "service-on" : "service-off";
  return Json::array({home, create, item(Cmd::kIncoming, "Incoming requests", "incoming"), backup,
                      item(Cmd::kLog, "Activity log", "log"), Json{{"spacer", true}},
                      item(Cmd::kService, toggleCaption_.c_str(), serviceIcon), help});
}

void CMainFrame::UpdateToolbar() {
  const std::string json = ToolbarJson().dump();
  if (json == shownToolbar_) return;
  if (shell_.Call("shellToolbar", {json}).ok()) shownToolbar_ = json;
}

void CMainFrame::OnCommand(const std::string& id) {
  // The window takes no commands until start-up has shown the first page.
  if (pending_ != -1 || !IsEnabled(id)) return;
  if (id == Cmd::kHome) {
    loop_.Send(window_, Message(PageMessages::GoNextWindow(), kPageWelcome, 0));
  } else if (id == Cmd::kNew) {
    loop_.Post(window_, Message(PageMessages::GoNextWindow(), kPageChooser, 0));
  } else if (id == Cmd::kNewServer) {
    GoToPage(kPageNewServer, std::nullopt);
  } else if (id == Cmd::kNewClient) {
    GoToPage(kPageNewClient, std::nullopt);
  } else if (id == Cmd::kNewUdp) {
    GoToPage(kPageNewUdp, std::nullopt);
  } else if (id == Cmd::kIncoming) {
    GoToPage(kPageIncoming, std::nullopt);
    view_.ListPage().UpdateSelection(std::string());
  } else if (id == Cmd::kBackup) {
    BackupAllSettings(manager_);
  } else if (id == Cmd::kRestore) {
    RestoreSettings(manager_, [this] { DeleteAllConnections(); });
  } else if (id == Cmd::kLog) {
    if (log_ == nullptr)
      Dialogs().MessageBox("Error: logging frame not created!", kBoxCaption, BoxButtons::Ok, BoxIcon::Error);
    else
      log_->Show();
  } else if (id == Cmd::kService) {
    OnToggleService();
  } else if (id == Cmd::kManual) {
    if (hooks_.openUrl) hooks_.openUrl(kManualUrl);
  } else if (id == Cmd::kUpdate) {
    if (hooks_.checkForUpdates) hooks_.checkForUpdates();
  } else if (id == Cmd::kAbout) {
    if (hooks_.about) hooks_.about();
  } else if (id == Cmd::kNewer) {
    history_.StepNewer();
  } else if (id == Cmd::kOlder) {
    history_.StepOlder();
  } else if (id.rfind(Cmd::kHistoryItem, 0) == 0) {
    const std::string index = id.substr(std::string(Cmd::kHistoryItem).size());
    if (!index.empty() && index.size() <= 2 && index.find_first_not_of("0123456789") == std::string::npos)
      history_.GoTo(static_cast<size_t>(std::stoi(index)));
  }
}

}  // namespace Gui
