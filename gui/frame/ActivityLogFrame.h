// CActivityLogFrame: the activity-log panel of the shell: shows the activity store, the service's
// log of its current run and what follows through the log pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "gui/core/PageDocument.h"
#include "gui/core/UiLoop.h"

class CConnManager;

namespace Gui {

class CActivityLog;
class CLogPipeReader;

// The panel is the document kPage, shown by the shell in its own frame beside the pages (shell
// function "shellLogPanel"). The program sends it the store's lines in batches (page function
// "logAppend"), clears it ("logClear") and tells it the menu state ("logState"); the panel's
// context menu and close button come back as clicks (HandleEvent).
//
// UI thread only (the reader thread only appends to the store, which has its own lock).
class CActivityLogFrame {
 public:
  static constexpr const char* kPage = "/log.html";
  static constexpr const char* kPanelKey = "log";
  // Ids of the panel's commands (elements of the document).
  static constexpr const char* kAutoscrollId = "log_autoscroll";
  static constexpr const char* kSaveAsId = "log_saveas";
  static constexpr const char* kClearId = "log_clear";
  static constexpr const char* kCloseId = "log_close";
  static constexpr size_t kMaxBatch = 1000;  // lines shown per tick

  struct Options {
    CActivityLog* store = nullptr;          // null: CActivityLog::GetInstance()
    std::string logFile;                    // empty: "LogFile" of the service's key store
    bool readLogFileSetting = true;         // false: logFile as it stands (tests)
    std::string logPipePath;                // empty: Platform::LogPipePath()
    std::chrono::milliseconds tick{1000};   // timer 1
    std::chrono::milliseconds pipeRetry{1000};
    std::chrono::milliseconds pipeSlice{200};
    size_t maxBatch = kMaxBatch;
  };

  CActivityLogFrame(UiLoop& loop, CConnManager& manager);
  CActivityLogFrame(UiLoop& loop, CConnManager& manager, Options options);
  ~CActivityLogFrame();
  CActivityLogFrame(const CActivityLogFrame&) = delete;
  CActivityLogFrame& operator=(const CActivityLogFrame&) = delete;

  // The panel's document and the shell's (either may be null: nothing is shown then), and the
  // main window that receives "HideActivityLog" when the user closes the panel.
  void SetDocuments(PageDocument* panel, PageDocument* shell);
  void SetMainWindow(TargetId window) { mainWindow_ = window; }

  // Creation (once; Show does it when nobody did): starts the reader, loads the service's current
  // run from its log file, shows the pending lines and starts the timer. Call after the UI loop's
  // thread runs (or before Run).
  void Create();
  // Creates when needed, starts the reader when it does not run, and shows the panel.
  void Show();
  // Hides the panel; the reader goes on following the log pipe, so the lines the service writes
  // meanwhile are there when the panel is shown again.
  void Hide();
  bool IsVisible() const { return visible_; }
  bool IsCreated() const { return created_; }

  // An event of the panel's bridge session: "ready" shows every held line again (a reloaded
  // document starts empty); clicks run the commands.
  void HandleEvent(const Json& event);

  // Timer 1: hands at most maxBatch pending lines to the panel; with Autoscroll, the panel keeps
  // its last line selected. Lines stay pending while the panel cannot take them.
  void FlushPendingLines();
  // The commands of the context menu.
  void ToggleAutoscroll();
  void SaveAs();
  void ClearLog();
  // The panel's close button: "HideActivityLog" to the main window.
  void CloseByUser();

  // Appends a service log line without its counter (no time stamp). Any thread.
  void AddServiceLine(const std::string& line);
  // Loads the service's current run from the log file into the store; false when it could not
  // be read (a missing setting loads nothing and is no failure).
  bool LoadLogFileTail();

  bool Follow() const { return follow_; }
  size_t Shown() const { return shown_; }
  const std::string& LogFile() const { return logFile_; }
  bool ReaderRunning() const;
  bool ReaderConnected() const;

 private:
  void SendState();
  void ShowInShell(bool show);

  UiLoop& loop_;
  CConnManager& manager_;
  Options options_;
  CActivityLog& store_;
  TargetId target_;
  TargetId mainWindow_ = 0;
  PageDocument* panel_ = nullptr;
  PageDocument* shell_ = nullptr;
  std::unique_ptr<CLogPipeReader> reader_;
  std::string logFile_;
  bool follow_ = true;
  size_t shown_ = 0;  // the store's number of the next line to show
  bool created_ = false;
  bool visible_ = false;
};

}  // namespace Gui
