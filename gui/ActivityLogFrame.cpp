// CActivityLogFrame: the activity-log panel of the shell.
#include "gui/ActivityLogFrame.h"

namespace Gui {

CActivityLogFrame::CActivityLogFrame(UiLoop& loop, CConnManager& manager) : loop_(loop), manager_(manager) {
  (void)loop_;
  (void)manager_;
}

CActivityLogFrame::~CActivityLogFrame() = default;

void CActivityLogFrame::Show() { visible_ = true; }

void CActivityLogFrame::Hide() { visible_ = false; }

}  // namespace Gui
