// The host-table update task.
#include "gui/pages/UpdateNiceTable.h"

#include "gui/pages/BaseHtmlDlg.h"
#include "gui/pages/PageMessages.h"

namespace Gui {

CUpdateNiceTable::CUpdateNiceTable(CBaseHtmlDlg& page, int cycleStamp, std::vector<CHostEntry> rows,
                                   bool editable)
    : CUpdateHTMLTask(page, cycleStamp), rows_(std::move(rows)), editable_(editable) {
  // The constructor runs on the UI thread, so it reads the document directly. A field not found
  // gives handle 0, and Execute then skips filling the first row.
  DocBatch b;
  const auto host = b.ById("host_id_0");
  const auto port = b.ById("port_id_0");
  const DocResult found = page.Document().Run(b);
  hostField_ = found.HandleAt(host);
  portField_ = found.HandleAt(port);
}

void CUpdateNiceTable::Execute() {
  {
    DocBatch reset;
    const auto call = reset.Call("ResetList");
    const DocResult r = RunOnPage(reset);
    // This stops only when there is no document, either for the whole batch or for the call. Any
    // other ResetList failure goes on to fill rows.
    if (r.code == kNoDocument || PageDocument::CallResult(r, call).code == kNoDocument)
      return;
  }
  if (!rows_.empty()) {
    if (hostField_ != 0 && portField_ != 0) {
      DocBatch first;
      // The first row is written into the existing fields and only the rest are cloned. With 3
      // rows, row 0 fills the fields and rows 1 and 2 are cloned.
      first.Set(portField_, "value", std::to_string(rows_.front().port));
      first.Set(hostField_, "value", rows_.front().host);
      RunOnPage(first);
    }
    for (size_t i = 1; i < rows_.size(); ++i) {
      CallScript("CloneRow", {rows_[i].host, std::to_string(rows_[i].port), Flag(!editable_)});
      // With kScrollEvery 10 and 25 rows, a scroll update goes out after clones 10 and 20, plus
      // the final one below.
      if (i % kScrollEvery == 0)
        SendToPage(PageMessages::ScrollUpdate());
    }
  }
  // Binding and the last scroll update run even when there are no rows.
  CallScript("bind_text_inputs");
  SendToPage(PageMessages::ScrollUpdate());
}

}  // namespace Gui
