// CUdpConnDlg: the UDP connection editor.
#include "gui/pages/UdpConnDlg.h"

#include "gui/ConnManager.h"

namespace Gui {

CUdpConnDlg::CUdpConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CEditableDialog(kHtmlId, loop, document), manager_(manager) {}

CUdpConnDlg::~CUdpConnDlg() = default;

void CUdpConnDlg::Apply(bool) {}

}  // namespace Gui
