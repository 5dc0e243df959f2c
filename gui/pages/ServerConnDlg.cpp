// CServerConnDlg: the server connection editor.
#include "gui/pages/ServerConnDlg.h"

#include "gui/ConnManager.h"

namespace Gui {

CServerConnDlg::CServerConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CEditableDialog(kHtmlId, loop, document), manager_(manager) {}

CServerConnDlg::~CServerConnDlg() = default;

void CServerConnDlg::Apply(bool) {}

}  // namespace Gui
