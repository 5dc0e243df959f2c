// The update task that sets styled check boxes: their state, and for "isVirtualPort" whether the
// user may change it.
#pragma once

#include <string>
#include <vector>

#include "gui/pages/UpdateHTMLTask.h"

namespace Gui {

class CUpdateNiceCheckBoxes : public CUpdateHTMLTask {
 public:
  CUpdateNiceCheckBoxes(CBaseHtmlDlg& page, int cycleStamp) : CUpdateHTMLTask(page, cycleStamp) {}

  // UI thread, before queueing. Entries are applied in the order they were added.
  void AddCheckBox(const std::string& id, bool checked, bool enabled) {
    entries_.push_back({id, checked, enabled});
  }

 protected:
  // Per entry, one call each: "updateCheckStateEx"(id, checked, disable) for exactly
  // "isVirtualPort", "updateCheckState"(id, checked) for every other id. Failures are skipped.
  void Execute() override {
    for (const Entry& e : entries_) {
      if (e.id == "isVirtualPort")
        CallScript("updateCheckStateEx", {e.id, Flag(e.checked), Flag(!e.enabled)});
      else
        CallScript("updateCheckState", {e.id, Flag(e.checked)});
    }
  }

 private:
  struct Entry {
    std::string id;
    bool checked;
    bool enabled;
  };
  std::vector<Entry> entries_;
};

}  // namespace Gui
