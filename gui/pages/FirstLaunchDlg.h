// CFirstLaunchDlg: the welcome page: the welcome texts, the "show again" option and the skip button.
#pragma once

#include <string>

#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

class CFirstLaunchDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 161;

  CFirstLaunchDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CFirstLaunchDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

 private:
  CConnManager& manager_;
};

}  // namespace Gui
