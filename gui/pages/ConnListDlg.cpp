// CConnListDlg: the connection list: the left pane with every connection, its state and traffic, and the commands on them.
#include "gui/pages/ConnListDlg.h"

#include "gui/ConnManager.h"

namespace Gui {

CConnListDlg::CConnListDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {}

CConnListDlg::~CConnListDlg() = default;

void CConnListDlg::Apply(bool) {}

void CConnListDlg::ClearSelection() {}

void CConnListDlg::UpdateSelection(const std::string&) {}

}  // namespace Gui
