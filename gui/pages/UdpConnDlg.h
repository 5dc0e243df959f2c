// CUdpConnDlg: the UDP connection editor.
#pragma once

#include <string>

#include "gui/pages/EditableDialog.h"

class CConnManager;

namespace Gui {

class CUdpConnDlg : public CEditableDialog {
 public:
  static constexpr int kHtmlId = 168;

  CUdpConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CUdpConnDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

 private:
  CConnManager& manager_;
};

}  // namespace Gui
