// CMirrorConnDlg: the mirror request page: asks another machine to make the counterpart of a connection.
#include "gui/pages/MirrorConnDlg.h"

#include "gui/ConnManager.h"

namespace Gui {

CMirrorConnDlg::CMirrorConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {}

CMirrorConnDlg::~CMirrorConnDlg() = default;

void CMirrorConnDlg::Apply(bool) {}

}  // namespace Gui
