// CServerConnDlg: the server connection editor.
#pragma once

#include <string>

#include "gui/pages/EditableDialog.h"

class CConnManager;

namespace Gui {

class CServerConnDlg : public CEditableDialog {
 public:
  static constexpr int kHtmlId = 169;

  CServerConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CServerConnDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

 private:
  CConnManager& manager_;
};

}  // namespace Gui
