// CInfoConnDlg: the information page of one connection: its state, port, network and hosts.
#include "gui/pages/InfoConnDlg.h"

#include "gui/ConnManager.h"

namespace Gui {

CInfoConnDlg::CInfoConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {}

CInfoConnDlg::~CInfoConnDlg() = default;

void CInfoConnDlg::Apply(bool) {}

}  // namespace Gui
