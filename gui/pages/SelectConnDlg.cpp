// CSelectConnDlg: the connection-type chooser.
#include "gui/pages/SelectConnDlg.h"

#include "gui/ConnManager.h"

namespace Gui {

CSelectConnDlg::CSelectConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {}

CSelectConnDlg::~CSelectConnDlg() = default;

void CSelectConnDlg::Apply(bool) {}

}  // namespace Gui
