// CSelectConnDlg: the connection-type chooser.
#pragma once

#include <string>

#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

class CSelectConnDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 170;

  CSelectConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CSelectConnDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

 private:
  CConnManager& manager_;
};

}  // namespace Gui
