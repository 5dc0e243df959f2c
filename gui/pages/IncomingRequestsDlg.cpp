// CIncomingRequestsDlg: the incoming mirror requests: the policy and the table of requests waiting for an answer.
#include "gui/pages/IncomingRequestsDlg.h"

#include "gui/ConnManager.h"

namespace Gui {

CIncomingRequestsDlg::CIncomingRequestsDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {}

CIncomingRequestsDlg::~CIncomingRequestsDlg() = default;

void CIncomingRequestsDlg::Apply(bool) {}

}  // namespace Gui
