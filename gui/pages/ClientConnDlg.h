// CClientConnDlg: the client connection editor.
#pragma once

#include <string>

#include "gui/pages/EditableDialog.h"

class CConnManager;

namespace Gui {

class CClientConnDlg : public CEditableDialog {
 public:
  static constexpr int kHtmlId = 164;

  CClientConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CClientConnDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

 private:
  CConnManager& manager_;
};

}  // namespace Gui
