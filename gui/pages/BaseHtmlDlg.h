// The base of every page of the front end: one HTML document reached through its PageDocument,
// the refresh cycle with its update tasks, document-ready and '#' command handling, the
// connection the page shows, and typed element reads and writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Common/ConnId.h"
#include "gui/core/PageDocument.h"
#include "gui/core/UiLoop.h"
#include "gui/pages/UpdateHTMLTask.h"

namespace Gui {

class CUpdateTaskPool;

// Everything here runs on the UI loop's thread: handlers, document access, the pending tasks and
// the counters (so they need no lock). The loop and the document must outlive the page; the
// update pool must be stopped before the page is destroyed.
class CBaseHtmlDlg {
 public:
  // What the page shows of its connection: the name and the settings' COM-port name.
  struct ConnectionInfo {
    std::string name;
    std::string port;
  };
  // Finds a connection by the text of its id (the connection manager's lookup).
  using ConnectionLookup = std::function<std::optional<ConnectionInfo>(const std::string& id)>;

  // `htmlId` is the page's resource id (pages.json). Registers the page as a target of `loop`
  // with the handlers of "UpdateHtmlContent", "OnThreadOfHTMLUpdaterHasCompleted" and of the
  // tasks' document batches.
  CBaseHtmlDlg(int htmlId, UiLoop& loop, PageDocument& document);
  virtual ~CBaseHtmlDlg();  // removes the target: late completions and task batches find nobody
  CBaseHtmlDlg(const CBaseHtmlDlg&) = delete;
  CBaseHtmlDlg& operator=(const CBaseHtmlDlg&) = delete;

  int HtmlId() const { return htmlId_; }
  TargetId Target() const { return target_; }
  UiLoop& Loop() const { return loop_; }
  PageDocument& Document() const { return document_; }

  // Where "OnHtmlDocumentReady" goes (0: nowhere), the pool that runs the page's tasks (none:
  // QueueUpdateTask queues nothing) and how SetConnection finds connections.
  void SetMainWindow(TargetId window) { mainWindow_ = window; }
  TargetId MainWindow() const { return mainWindow_; }
  void SetPool(CUpdateTaskPool* pool) { pool_ = pool; }
  void SetConnectionLookup(ConnectionLookup lookup) { lookup_ = std::move(lookup); }

  // Handles one event of the page's bridge session: "ready" -> OnDocumentComplete, "navigate" ->
  // OnNavigateComplete, "click" -> the bound click handler of the id, else of the whole class,
  // "key" -> OnKey.
  void HandleEvent(const Json& event);
  // Binds a click handler to an element id or a whole class name (the page's event map).
  void OnClick(const std::string& idOrClass, std::function<void()> handler);

  // Document loaded (or a '#' location reported): OnPageReady, and for a URL without '#' the
  // message "OnHtmlDocumentReady" sent to the main window with the URL as payload.
  void OnDocumentComplete(const std::string& url);
  // In-page navigation. A URL with '#' is a command of the page and is never passed on; pages
  // with commands override this and keep that rule. Returns whether the URL was a '#' command.
  virtual bool OnNavigateComplete(const std::string& url);

  // Binds the page to a connection: keeps the id; name and port from the lookup, both empty when
  // the connection is unknown.
  void SetConnection(const Common::CConnID& id);
  const Common::CConnID& ConnectionId() const { return connectionId_; }
  const std::string& ConnectionName() const { return connectionName_; }
  const std::string& PortName() const { return portName_; }

  // Calls the page function "resizeAndScroll"; every failure is ignored.
  void ResizeAndScroll();

  // Element access by id. Missing elements read as empty / false / 0 and are not written.
  std::string GetElementValue(const std::string& id);
  bool IsElementValueOne(const std::string& id);
  bool IsChecked(const std::string& id);
  // "value" as a whole decimal integer; a text that is not one (the empty text too) throws
  // boost::bad_lexical_cast and is remembered as the non-numeric field; a missing element or a
  // value that is neither text nor number is 0.
  int GetElementInt(const std::string& id);
  // The id of the field whose value last failed to read as a number; ClearNonNumericField forgets it.
  const std::string& NonNumericField() const { return nonNumericField_; }
  void SetNonNumericField(const std::string& id) { nonNumericField_ = id; }
  void ClearNonNumericField() { nonNumericField_.clear(); }
  void SetElementAttribute(const std::string& id, const std::string& value,
                           const std::string& attribute);
  void SetElementValue(const std::string& id, const std::string& value);
  // The checked value of the radio group "radio_raw_protocol" as a number; 0 on any failure.
  static int GetRadioValue(CBaseHtmlDlg& page);

  // Takes shared ownership of `task`, keeps it until its completion has been handled, counts it
  // in `counter` and hands it to the pool. A page without a pool queues nothing.
  void QueueUpdateTask(int& counter, UpdateTaskPtr task);

  // The refresh cycle: BeforeUpdate, a new cycle, StartUpdateTasks, UpdateContent, and
  // OnUpdateTasksDone at once when no task was queued. Same as the "UpdateHtmlContent" handler.
  void UpdateHtmlContent(std::int64_t arg);
  // A task's completion: counts it for the cycle it was stamped with and ends the cycle when all
  // of its tasks are done. An unknown sequence number changes nothing.
  void OnUpdateTaskCompleted(int sequence);

  // Runs `done` once the refresh cycle under way has ended (its content written, its tasks
  // done), or at once when none is under way. A later call replaces a `done` still waiting.
  void WhenRefreshed(std::function<void()> done);

  int Cycle() const { return cycle_; }
  int TasksStarted() const { return tasksStarted_; }
  int TasksFinished() const { return tasksFinished_; }
  size_t PendingTasks() const { return pending_.size(); }

  // The operations pages override.
  virtual int StartUpdateTasks(int cycle);
  virtual void OnUpdateTasksDone() {}
  virtual std::string GetActionCaption() { return {}; }
  virtual void Apply(bool goToInfo) = 0;
  virtual void Discard() {}
  virtual void BeforeUpdate(std::int64_t) {}
  virtual void UpdateContent(std::int64_t) {}
  virtual void OnPageReady() {}
  // A key event of the document ({"type": "down"|"char"|"up", "keyCode", "active", ...}).
  virtual void OnKey(const Json&) {}

 private:
  const int htmlId_;
  UiLoop& loop_;
  PageDocument& document_;
  const TargetId target_;
  TargetId mainWindow_ = 0;
  CUpdateTaskPool* pool_ = nullptr;
  ConnectionLookup lookup_;
  std::map<std::string, std::function<void()>> clicks_;

  void EndCycle();  // OnUpdateTasksDone, then the waiting WhenRefreshed callback

  int tasksStarted_ = 0;
  int tasksFinished_ = 0;
  int cycle_ = -1;
  std::vector<UpdateTaskPtr> pending_;
  std::function<void()> whenRefreshed_;

  std::string nonNumericField_;
  std::string portName_;
  std::string connectionName_;
  Common::CConnID connectionId_{std::string("0")};
};

}  // namespace Gui
