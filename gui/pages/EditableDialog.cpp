// CEditableDialog: the base of the connection editors.
#include "gui/pages/EditableDialog.h"

namespace Gui {

CEditableDialog::~CEditableDialog() = default;

}  // namespace Gui
