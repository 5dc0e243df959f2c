// CFirstLaunchDlg: the welcome page: the welcome texts, the "show again" option and the skip button.
#include "gui/pages/FirstLaunchDlg.h"

#include "gui/ConnManager.h"

namespace Gui {

CFirstLaunchDlg::CFirstLaunchDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {}

CFirstLaunchDlg::~CFirstLaunchDlg() = default;

void CFirstLaunchDlg::Apply(bool) {}

}  // namespace Gui
