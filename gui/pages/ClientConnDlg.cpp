// CClientConnDlg: the client connection editor.
#include "gui/pages/ClientConnDlg.h"

#include "gui/ConnManager.h"

namespace Gui {

CClientConnDlg::CClientConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CEditableDialog(kHtmlId, loop, document), manager_(manager) {}

CClientConnDlg::~CClientConnDlg() = default;

void CClientConnDlg::Apply(bool) {}

}  // namespace Gui
