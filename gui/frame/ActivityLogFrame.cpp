// CActivityLogFrame: the activity-log panel: loading, following, batching and its commands.
#include "gui/frame/ActivityLogFrame.h"

#include "Common/Log.h"
#include "gui/core/ActivityLog.h"
#include "gui/core/Dialogs.h"
#include "gui/core/FileChoice.h"
#include "gui/core/LogPipeReader.h"
#include "gui/core/LogTail.h"
#include "gui/pages/PageMessages.h"
#include "platform/FileTail.h"
#include "platform/KeyStore.h"
#include "platform/TextFile.h"

namespace Gui {
namespace {

// The id is scoped to this frame's target_, so other targets may use 1 as well.
constexpr unsigned kFlushTimer = 1;

CActivityLog& StoreOf(const CActivityLogFrame::Options& options) {
  return options.store ? *options.store : CActivityLog::GetInstance();
}

}  // namespace

CActivityLogFrame::CActivityLogFrame(UiLoop& loop, CConnManager& manager)
    : CActivityLogFrame(loop, manager, Options()) {}

// options_ is declared before store_, so StoreOf reads the moved-in member, not the moved-from
// parameter.
CActivityLogFrame::CActivityLogFrame(UiLoop& loop, CConnManager& manager, Options options)
    : loop_(loop), manager_(manager), options_(std::move(options)), store_(StoreOf(options_)),
      target_(loop.AddTarget()) {
  (void)manager_;
  CLogPipeReader::Options reader;
  reader.path = options_.logPipePath;
  reader.retry = options_.pipeRetry;
  reader.slice = options_.pipeSlice;
  // The callback runs on the reader's thread and only appends to the store, which has its own
  // lock.
  reader_ = std::make_unique<CLogPipeReader>(
      reader, [this](const std::string& line) { AddServiceLine(line); });
  // The oldest line the store still holds is the next to show, so the first flush shows all of
  // them. Example: End 120 and Count 20 give shown_ = 100.
  shown_ = store_.End() - store_.Count();
}

// Both the reader's callback and the flush timer capture `this`, so the reader stops and the
// target goes before the object does.
CActivityLogFrame::~CActivityLogFrame() {
  reader_->Stop();
  loop_.RemoveTarget(target_);
}

void CActivityLogFrame::SetDocuments(PageDocument* panel, PageDocument* shell) {
  panel_ = panel;
  shell_ = shell;
}

bool CActivityLogFrame::ReaderRunning() const { return reader_->Running(); }
bool CActivityLogFrame::ReaderConnected() const { return reader_->Connected(); }

// The log file's current run is loaded after the reader starts, and flushed at once so the panel
// need not wait a tick. The timer then flushes every tick.
void CActivityLogFrame::Create() {
  if (created_) return;
  created_ = true;
  reader_->Start();
  LoadLogFileTail();
  FlushPendingLines();
  loop_.SetTimer(target_, kFlushTimer, options_.tick, [this] { FlushPendingLines(); });
}

void CActivityLogFrame::Show() {
  Create();
  reader_->Start();
  visible_ = true;
  ShowInShell(true);
  SendState();
}

void CActivityLogFrame::Hide() {
  // The reader keeps following the log pipe: the service keeps no line for a reader that comes
  // back later, so stopping it here would lose what happens while the panel is hidden.
  visible_ = false;
  ShowInShell(false);
}

void CActivityLogFrame::ShowInShell(bool show) {
  if (shell_) (void)shell_->Call("shellLogPanel", {kPanelKey, kPage, show ? "true" : "false"});
}

void CActivityLogFrame::AddServiceLine(const std::string& line) {
  store_.Append(LogTail::StripCounter(line), false);
}

// The file name is kept in logFile_ for ClearLog, which truncates the same file.
bool CActivityLogFrame::LoadLogFileTail() {
  if (options_.readLogFileSetting) logFile_ = CLog::ReadConfig(*Platform::ServiceKeyStore()).file;
  else logFile_ = options_.logFile;
  if (logFile_.empty()) return true;
  const LogTail::Loaded loaded = LogTail::LoadTail(logFile_);
  for (const std::string& line : loaded.lines) store_.Append(line, false);
  return loaded.result.ok();
}

void CActivityLogFrame::FlushPendingLines() {
  if (!panel_) return;
  // An empty batch still moves shown_ to batch.first, where Since says its batch starts, so shown_
  // keeps up with the store when nothing is new.
  CActivityLog::Batch batch = store_.Since(shown_, options_.maxBatch);
  if (batch.lines.empty()) {
    shown_ = batch.first;
    return;
  }
  const Json lines(batch.lines);
  // With the replace handler, bytes that are not valid UTF-8 are replaced instead of making dump
  // throw.
  const std::string text = lines.dump(-1, ' ', false, Json::error_handler_t::replace);
  const ScriptResult result = panel_->Call("logAppend", {text, follow_ ? "true" : "false"});
  if (!result.ok()) return;  // not loaded yet: the lines stay pending
  // Example: first 100 and 30 lines give shown_ = 130. With maxBatch 1000, 2500 pending lines take
  // three ticks.
  shown_ = batch.first + batch.lines.size();
}

void CActivityLogFrame::SendState() {
  if (!panel_) return;
  const Json state = {{"follow", follow_}};
  (void)panel_->Call("logState", {state.dump()});
}

void CActivityLogFrame::HandleEvent(const Json& event) {
  const std::string kind = event.value("ev", "");
  if (kind == "ready") {
    // After this reset the flush re-sends from the oldest held line.
    shown_ = store_.End() - store_.Count();  // a fresh document holds nothing
    FlushPendingLines();
    SendState();
    return;
  }
  if (kind != "click") return;
  const std::string id = event.value("id", "");
  if (id == kAutoscrollId) ToggleAutoscroll();
  else if (id == kSaveAsId) SaveAs();
  else if (id == kClearId) ClearLog();
  else if (id == kCloseId) CloseByUser();
}

// Post also fails when the loop has quit or its queue is full, and the panel then hides itself.
void CActivityLogFrame::CloseByUser() {
  // The main window decides (it may do more than hide); without one the panel hides itself.
  if (mainWindow_ == 0 || !loop_.Post(mainWindow_, Message(PageMessages::HideActivityLog())))
    Hide();
}

void CActivityLogFrame::ToggleAutoscroll() {
  follow_ = !follow_;
  SendState();
}

void CActivityLogFrame::SaveAs() {
  const std::vector<std::string> lines = store_.Snapshot();
  if (lines.empty()) return;  // the item is disabled while the store is empty
  const std::optional<std::string> path = ChooseFile(
      "Save As", FileDialogMode::Save, "log.txt", "txt", "Text file (*.txt)|*.txt|All files|*.*||");
  if (!path) return;
  std::string text;
  // Each line, the last one too, ends with "\r\n".
  for (const std::string& line : lines) text += line + "\r\n";
  // The new file is written in one step, with owner read-write and read-only for the others.
  const Platform::Result written = Platform::WriteFileAtomic(*path, text, 0644);
  if (!written.ok()) ReportFileOpenError(written.error(), *path);
}

void CActivityLogFrame::ClearLog() {
  if (Dialogs().MessageBox("Are you sure you want to clear the log?", kBoxCaption,
                           BoxButtons::YesNo, BoxIcon::Question,
                           BoxDefault::Second) != kAnswerYes) {
    return;
  }
  // shown_ moves to End, so no line from before the clear is sent again, and new lines are shown
  // from there on.
  store_.Clear();
  shown_ = store_.End();
  if (panel_) (void)panel_->Call("logClear");
  SendState();
  // The service's log file is its audit record: emptied only when this user may write it.
  if (logFile_.empty()) return;
  // A failure is only logged: the store and the panel are already cleared.
  const Platform::Result cleared = Platform::TruncateExistingFile(logFile_);
  if (!cleared.ok()) LogActivity("The service log file was not cleared: " + cleared.message());
}

}  // namespace Gui
