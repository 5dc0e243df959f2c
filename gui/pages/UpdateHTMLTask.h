// The base of the page-update tasks: work created on the UI thread for one page, run once on an
// update-pool thread, that reaches the page's document only through the UI thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Common/RefCounter.h"
#include "gui/core/PageDocument.h"
#include "gui/core/UiLoop.h"

namespace Gui {

class CBaseHtmlDlg;

// A batch and its answer, carried to the page's UI-thread handler by a sent message.
struct DocExchange {
  DocBatch batch;
  DocResult result;
};

class CUpdateHTMLTask : public Common::CRefCounter {
 public:
  // UI thread. The task keeps no pointer to the page: it holds the page's UI-loop target, so a
  // page that is gone simply no longer answers (no script runs, the completion is dropped). The
  // loop must outlive the task. `cycleStamp` is the refresh cycle, or -1 outside a cycle.
  CUpdateHTMLTask(CBaseHtmlDlg& page, int cycleStamp);
  CUpdateHTMLTask(const CUpdateHTMLTask&) = delete;
  CUpdateHTMLTask& operator=(const CUpdateHTMLTask&) = delete;
  ~CUpdateHTMLTask() override = default;

  // Pool thread: stamps the sequence number, runs Execute, then posts the completion to the page.
  // While `stopping` is set every document batch fails at once with kNoDocument.
  void Run(int sequence, const std::atomic<bool>& stopping);

  // -1 until a pool thread has taken the task. Read on the UI thread after the completion.
  int Sequence() const { return sequence_.load(); }
  int CycleStamp() const { return cycle_; }

 protected:
  // Pool thread: the task's work. Failures of single calls are skipped.
  virtual void Execute() = 0;

  // Pool thread: runs a batch on the page's document on the UI thread and waits for the answer;
  // kNoDocument when the page is gone, the loop has quit or the pool is stopping.
  DocResult RunOnPage(const DocBatch& batch);
  // Pool thread: calls a page-script function; whether the call succeeded. Never throws.
  bool CallScript(const std::string& function, const std::vector<std::string>& args = {});
  // Pool thread: sends a registered message to the page and waits until it has run.
  void SendToPage(MessageId message);

  static std::string Flag(bool on) { return on ? "true" : "false"; }

 private:
  UiLoop& loop_;
  const TargetId page_;
  const int cycle_;
  std::atomic<int> sequence_{-1};
  const std::atomic<bool>* stopping_ = nullptr;  // set by Run, pool thread only
};

using UpdateTaskPtr = Common::Ptr<CUpdateHTMLTask>;

}  // namespace Gui
