// Update tasks: the UI-thread way to the page's document and the completion message.
#include "gui/pages/UpdateHTMLTask.h"

#include <memory>

#include "gui/pages/BaseHtmlDlg.h"
#include "gui/pages/PageMessages.h"

namespace Gui {

CUpdateHTMLTask::CUpdateHTMLTask(CBaseHtmlDlg& page, int cycleStamp)
    : loop_(page.Loop()), page_(page.Target()), cycle_(cycleStamp) {}

// Execute sees the stopping flag only while it runs, and the pointer is cleared before the
// completion goes out. The completion is posted, not sent, so this pool thread does not wait for
// the UI thread, and the message carries the sequence number.
void CUpdateHTMLTask::Run(int sequence, const std::atomic<bool>& stopping) {
  sequence_.store(sequence);
  stopping_ = &stopping;
  Execute();
  stopping_ = nullptr;
  loop_.Post(page_,
             Message{PageMessages::TaskCompleted(), static_cast<std::uint64_t>(sequence), 0});
}

DocResult CUpdateHTMLTask::RunOnPage(const DocBatch& batch) {
  // The stopping flag is checked before sending, so a stopping pool never blocks on a UI thread
  // that may itself be waiting for the pool.
  if (stopping_ && stopping_->load())
    return PageDocument::Failed(batch, kNoDocument, "");
  auto exchange = std::make_shared<DocExchange>();
  exchange->batch = batch;
  // Send waits for the page's handler, which fills exchange->result. No answer (page gone, loop
  // quit) or a non-zero answer both count as no document.
  const std::optional<std::int64_t> answered =
      loop_.Send(page_, Message{PageMessages::DocumentBatch(), 0, 0, exchange});
  if (!answered || *answered != 0)
    return PageDocument::Failed(batch, kNoDocument, "");
  return exchange->result;
}

bool CUpdateHTMLTask::CallScript(const std::string& function,
                                 const std::vector<std::string>& args) {
  DocBatch b;
  const auto call = b.Call(function, args);
  // CallResult picks this call's own result out of the batch result, so a failure becomes false
  // and nothing is thrown.
  return PageDocument::CallResult(RunOnPage(b), call).ok();
}

void CUpdateHTMLTask::SendToPage(MessageId message) {
  // While stopping, the message is dropped instead of waiting on the UI thread.
  if (stopping_ && stopping_->load())
    return;
  loop_.Send(page_, Message{message, 0, 0});
}

}  // namespace Gui
