// The page base: refresh cycle, task completions, document events and element access.
#include "gui/pages/BaseHtmlDlg.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "connections/TextValues.h"
#include "gui/pages/JsLaunch.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/UpdateTaskPool.h"

namespace Gui {

// Each handler captures `this`, which is why the destructor removes the target: a message that
// arrives later finds no handler that could reach a destroyed page.
CBaseHtmlDlg::CBaseHtmlDlg(int htmlId, UiLoop& loop, PageDocument& document)
    : htmlId_(htmlId), loop_(loop), document_(document), target_(loop.AddTarget()) {
  loop_.On(target_, PageMessages::UpdateHtmlContent(), [this](const Message& m) -> std::int64_t {
    UpdateHtmlContent(m.lParam);
    return 0;
  });
  loop_.On(target_, PageMessages::TaskCompleted(), [this](const Message& m) -> std::int64_t {
    OnUpdateTaskCompleted(static_cast<int>(m.wParam));
    return 0;
  });
  loop_.On(target_, PageMessages::DocumentBatch(), [this](const Message& m) -> std::int64_t {
    // The pointer form of any_cast yields null when the payload holds some other type; such a
    // message, or an empty pointer, is answered with -1 and runs nothing.
    const auto* exchange = std::any_cast<std::shared_ptr<DocExchange>>(&m.payload);
    if (!exchange || !*exchange)
      return -1;
    (*exchange)->result = document_.Run((*exchange)->batch);
    return 0;
  });
}

CBaseHtmlDlg::~CBaseHtmlDlg() { loop_.RemoveTarget(target_); }

void CBaseHtmlDlg::HandleEvent(const Json& event) {
  if (!event.is_object())
    return;
  const std::string ev = event.value("ev", "");
  if (ev == "ready") {
    OnDocumentComplete(event.value("url", ""));
  } else if (ev == "navigate") {
    OnNavigateComplete(event.value("url", ""));
  } else if (ev == "click") {
    // The id is tried first; an empty id, or an id with no handler, falls back to the class name.
    // For example {"id":"","className":"row"} runs the handler bound to "row", even if one is
    // bound to "".
    auto it = clicks_.find(event.value("id", ""));
    if (it == clicks_.end() || event.value("id", "").empty())
      it = event.value("className", "").empty() ? clicks_.end()
                                                : clicks_.find(event.value("className", ""));
    if (it != clicks_.end()) {
      auto handler = it->second;  // a copy: the handler may rebind itself
      handler();
    }
  } else if (ev == "key") {
    OnKey(event);
  }
}

void CBaseHtmlDlg::OnClick(const std::string& idOrClass, std::function<void()> handler) {
  clicks_[idOrClass] = std::move(handler);
}

void CBaseHtmlDlg::OnDocumentComplete(const std::string& url) {
  OnPageReady();
  // A URL with '#' is a page command, so only a real document load tells the main window.
  if (url.find('#') == std::string::npos && mainWindow_ != 0)
    loop_.Send(mainWindow_, Message{PageMessages::DocumentReady(), 0, 0, url});
}

bool CBaseHtmlDlg::OnNavigateComplete(const std::string& url) {
  return url.find('#') != std::string::npos;
}

void CBaseHtmlDlg::SetConnection(const Common::CConnID& id) {
  connectionId_ = id;
  // Without a lookup, or for an unknown id, name and port both become empty.
  std::optional<ConnectionInfo> found = lookup_ ? lookup_(id.Text()) : std::nullopt;
  connectionName_ = found ? found->name : std::string();
  portName_ = found ? found->port : std::string();
}

void CBaseHtmlDlg::ResizeAndScroll() { JsLaunch::Invoke(document_, "resizeAndScroll"); }

std::string CBaseHtmlDlg::GetElementValue(const std::string& id) {
  DocBatch b;
  auto value = b.Get(b.ById(id), "value");
  return document_.Run(b).TextAt(value);
}

// Only the exact text "1" counts; "01" or " 1" reads as false.
bool CBaseHtmlDlg::IsElementValueOne(const std::string& id) { return GetElementValue(id) == "1"; }

bool CBaseHtmlDlg::IsChecked(const std::string& id) {
  DocBatch b;
  auto checked = b.Get(b.ById(id), "checked");
  return document_.Run(b).BoolAt(checked);
}

int CBaseHtmlDlg::GetElementInt(const std::string& id) {
  DocBatch b;
  auto value = b.Get(b.ById(id), "value");
  const DocResult result = document_.Run(b);
  const Json& v = result[value];
  // lexical_cast accepts only the whole text as an integer: "42" gives 42, while "42a", " 42" and
  // "" throw after the field id is recorded. A JSON integer is returned as it is; a float, null or
  // missing value gives 0.
  if (v.is_string()) {
    try {
      return boost::lexical_cast<int>(v.get<std::string>());
    } catch (const boost::bad_lexical_cast&) {
      nonNumericField_ = id;
      throw;
    }
  }
  if (v.is_number_integer())
    return v.get<int>();
  return 0;
}

void CBaseHtmlDlg::SetElementAttribute(const std::string& id, const std::string& value,
                                       const std::string& attribute) {
  DocBatch b;
  const auto element = b.ById(id);
  b.Set(element, attribute, value);
  document_.Run(b);
}

void CBaseHtmlDlg::SetElementValue(const std::string& id, const std::string& value) {
  SetElementAttribute(id, value, "value");
}

int CBaseHtmlDlg::GetRadioValue(CBaseHtmlDlg& page) {
  try {
    const Json result = JsLaunch::Call(page.document_, "getradioval", {"radio_raw_protocol"});
    if (!result.is_string())
      return 0;
    // Read as atoi reads it: leading blanks and a sign, then digits up to the first other one.
    return GUIConnections::LeadingNumber(result.get<std::string>());
  } catch (...) {
    return 0;
  }
}

void CBaseHtmlDlg::QueueUpdateTask(int& counter, UpdateTaskPtr task) {
  if (!task || !pool_)
    return;
  // The task is recorded as pending before the pool sees it and removed again if the pool refuses
  // it, so pending_ and `counter` only count tasks whose completion can still arrive.
  pending_.push_back(task);
  if (!pool_->Queue(task)) {
    pending_.pop_back();  // the pool is stopping or full: the task will never complete
    return;
  }
  ++counter;
}

// The default queues no task, so the refresh cycle of a page that does not override this ends
// inside UpdateHtmlContent.
int CBaseHtmlDlg::StartUpdateTasks(int) { return 0; }

void CBaseHtmlDlg::UpdateHtmlContent(std::int64_t arg) {
  BeforeUpdate(arg);
  // cycle_ starts at -1, so the first cycle is 0. The counters are reset and the tasks stamped
  // with the new number before UpdateContent runs.
  ++cycle_;
  tasksFinished_ = 0;
  tasksStarted_ = StartUpdateTasks(cycle_);
  UpdateContent(arg);
  // With tasks queued, the cycle ends instead on the completion that makes both counters equal.
  if (tasksStarted_ == 0)
    EndCycle();
}

void CBaseHtmlDlg::WhenRefreshed(std::function<void()> done) {
  // A callback still waiting is dropped first, so even a call that runs `done` at once replaces
  // it. Equal counters mean no cycle is under way; this also holds before the first cycle, where
  // both are 0.
  whenRefreshed_ = nullptr;
  if (tasksStarted_ == tasksFinished_) {
    if (done) done();
    return;
  }
  whenRefreshed_ = std::move(done);
}

void CBaseHtmlDlg::EndCycle() {
  OnUpdateTasksDone();
  // OnUpdateTasksDone runs first, so the callback sees the page's end-of-cycle state. The exchange
  // empties the slot before the call, so a callback that registers a new one through WhenRefreshed
  // keeps it.
  if (auto done = std::exchange(whenRefreshed_, nullptr)) done();
}

void CBaseHtmlDlg::OnUpdateTaskCompleted(int sequence) {
  if (sequence < 0)
    return;  // no task carries a negative number (-1 is "not taken yet")
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const UpdateTaskPtr& t) { return t->Sequence() == sequence; });
  if (it == pending_.end())
    return;
  // The stamp is read before erase, which drops the vector's reference to the task.
  const int stamp = (*it)->CycleStamp();
  pending_.erase(it);
  // Only a task of the current cycle counts and may end it: a late completion of an earlier
  // cycle must not end the current one (an editor would mark unsaved changes as saved).
  if (stamp != cycle_ || stamp == -1)
    return;
  ++tasksFinished_;
  if (tasksStarted_ == tasksFinished_)
    EndCycle();
}

}  // namespace Gui
