// CMainFrame: the main window in the shell: toolbar and commands, the registered messages of the
// pages, the link timers, the first page after start-up, the delete flows and the service toggle.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gui/frame/History.h"
#include "gui/core/PageDocument.h"
#include "gui/core/UiLoop.h"
#include "platform/Result.h"
#include "platform/ServiceControl.h"

class CConnManager;

namespace Gui {

class CActivityLogFrame;
class CRightView;

// The toggle's two captions (the second with its sixteen trailing blanks).
inline constexpr const char* kTurnOffText = "Turn Off PVX temporarily";
inline constexpr const char* kTurnOnText = "Turn On PVX                ";
// Turn Off on a service that the service manager did not start.
inline constexpr std::string_view kNotManagedText =
    "Cannot stop the service: it was not started by the service manager but by hand (as with "
    "\"pvx_serv run\"). Stop it where it was started.";
inline constexpr unsigned kStatusTimer = 4025;
inline constexpr unsigned kLinkWaitTimer = 4543;

// The title of a page type in the history ("Editing" + " " + name, ...); none for other types.
std::optional<std::string> GetPageTitle(int type, const std::string& connectionName);

// The toolbar's command ids (the shell's element ids), each beginning with kPrefix.
namespace Cmd {
inline constexpr const char* kPrefix = "cmd_";
inline constexpr const char* kHome = "cmd_home";
inline constexpr const char* kNew = "cmd_new";
inline constexpr const char* kNewServer = "cmd_new_server";
inline constexpr const char* kNewClient = "cmd_new_client";
inline constexpr const char* kNewUdp = "cmd_new_udp";
inline constexpr const char* kIncoming = "cmd_incoming";
inline constexpr const char* kBackupMenu = "cmd_backup_menu";
inline constexpr const char* kBackup = "cmd_backup";
inline constexpr const char* kRestore = "cmd_restore";
inline constexpr const char* kLog = "cmd_log";
inline constexpr const char* kService = "cmd_service";
inline constexpr const char* kHelp = "cmd_help";
inline constexpr const char* kManual = "cmd_manual";
inline constexpr const char* kUpdate = "cmd_update";
inline constexpr const char* kAbout = "cmd_about";
inline constexpr const char* kNewer = "cmd_history_newer";
inline constexpr const char* kOlder = "cmd_history_older";
inline constexpr const char* kHistoryItem = "cmd_history_";  // + index
}  // namespace Cmd

// Set while the program starts (the splash shows); cleared once the first page is on screen.
std::atomic<bool>& StartingFlag();

// UI thread only (the service toggle's one worker thread only runs the service control and posts
// its result back).
class CMainFrame {
 public:
  using ServiceControlFactory = std::function<std::unique_ptr<Platform::CServiceControl>()>;

  struct Hooks {
    ServiceControlFactory serviceControl;             // empty: Platform::MakeServiceControl
    std::function<void()> about;                      // Help "About"
    std::function<void()> checkForUpdates;            // Help "Check for newer version"
    std::function<void(const std::string&)> openUrl;  // Help "User Manual"
    std::function<void()> started;                    // the first page is on screen
    std::chrono::milliseconds tick{1000};             // period of the link timers
  };

  // Registers the main window's handlers on `loop` and arms its timers. The view, the shell
  // document, the manager and the log frame must outlive the frame.
  CMainFrame(UiLoop& loop, CConnManager& manager, CRightView& view, PageDocument& shell,
             CActivityLogFrame* log, Hooks hooks);
  ~CMainFrame();  // waits for a running service toggle
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  TargetId Window() const { return window_; }
  bool GoToPage(int type, const std::optional<std::string>& key);
  // A click in the shell: a toolbar or menu command, or a history entry (kHistoryItem + index). A
  // click on anything else of the shell (a dialog's button, no control) is none and does nothing;
  // an unknown command id or a malformed index is refused on the error output.
  void OnCommand(const std::string& id);
  // The shell (re)loaded: toolbar, pages placed again and, after start-up, the splash hidden.
  void OnShellReady();

  // Enabling of a command by the link state, the history and the service toggle; ids the window
  // does not know are enabled.
  bool IsEnabled(const std::string& id) const;
  // The toolbar as the shell draws it (shellToolbar's JSON).
  Json ToolbarJson() const;
  // Sends the toolbar to the shell when it differs from what the shell shows.
  void UpdateToolbar();
  std::string ToggleCaption() const { return toggleCaption_; }
  int PendingDocuments() const { return pending_; }
  Navigation::CHistory& History() { return history_; }
  bool ToggleRunning() const { return toggling_.load(); }
  // Waits for a running toggle's worker (tests).
  void JoinToggle();

  // Message handlers (also called by tests).
  void OnHtmlDocumentReady();
  void OnDeleteConnection(const std::optional<std::string>& key);
  bool DeleteAllConnections();
  void OnServiceStatusChanged();
  void OnStopWork();
  // An editor's request about the connection `name` (a new one, or with `update` a change) was
  // not answered in time (AwaitOutcome).
  void OnAwaitOutcome(const std::string& name, bool update);
  // The list saw connections change state (AnnounceChange): the status line says so for a while.
  void OnAnnounceChange(const std::string& text);
  // The window's status line (the shell's live region): how the service answers, and what became
  // of the requests awaited, once its list says so. Sent when it changed.
  void UpdateStatus();
  std::string StatusText() const;
  // Sends the status line to the shell when it differs from what the shell shows.
  void ShowStatus();
  void FollowRenewedKey();
  void OnToggleService();
  bool IsServiceRunning();

 private:
  struct SCommand;
  // The window's commands in toolbar order, read by IsEnabled, ToolbarJson and OnCommand.
  static const std::vector<SCommand>& Commands();
  static const SCommand* FindCommand(const std::string& id);
  // Whether the id names a toolbar menu or a split button's arrow: parts of the shell that open
  // and close a menu, no commands of their own.
  static bool IsMenuPart(std::string_view id);

  std::unique_ptr<Platform::CServiceControl> ServiceControl();
  void StartLinkWait();
  void MarkEditorSaved();

  UiLoop& loop_;
  CConnManager& manager_;
  CRightView& view_;
  PageDocument& shell_;
  CActivityLogFrame* log_;
  Hooks hooks_;
  const TargetId window_;
  Navigation::CHistory history_;
  int pending_ = 9;  // page documents still loading; -1 once started
  std::string toggleCaption_;
  std::string shownToolbar_;  // the JSON last sent to the shell
  bool linkWasUp_ = false;
  // Connections (name, whether a change) whose request's outcome is not known yet.
  std::vector<std::pair<std::string, bool>> awaited_;
  std::string message_;               // the last outcome told, for kMessageTicks status ticks
  int messageTicks_ = 0;
  static constexpr int kMessageTicks = 15;
  // What the list last said of its connections' changes of state, for kMessageTicks status ticks.
  std::string news_;
  int newsTicks_ = 0;
  std::string shownStatus_;           // the status line last sent to the shell

  std::atomic<bool> toggling_{false};
  std::thread toggle_;  // the service toggle's worker; joined before the next one and at the end
};

}  // namespace Gui
