// CMirrorConnDlg: the mirror request page: asks another machine to make the counterpart of a connection.
#pragma once

#include <string>

#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

class CMirrorConnDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 165;

  CMirrorConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CMirrorConnDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

 private:
  CConnManager& manager_;
};

}  // namespace Gui
