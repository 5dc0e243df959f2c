// The update task that sets the protocol radio group of an editor.
#pragma once

#include "gui/pages/UpdateHTMLTask.h"

namespace Gui {

class CUpdateControl : public CUpdateHTMLTask {
 public:
  CUpdateControl(CBaseHtmlDlg& page, int cycleStamp, int value)
      : CUpdateHTMLTask(page, cycleStamp), value_(value) {}

 protected:
  // "setradioval"("radio_raw_protocol", value); the result is ignored.
  void Execute() override { CallScript(function_, {group_, std::to_string(value_)}); }

 private:
  const std::string function_ = "setradioval";
  const int value_;
  const std::string group_ = "radio_raw_protocol";
};

}  // namespace Gui
