// CInfoConnDlg: the information page of one connection: its state, port, network and hosts.
#pragma once

#include <string>

#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

class CInfoConnDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 167;

  CInfoConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CInfoConnDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

 private:
  CConnManager& manager_;
};

}  // namespace Gui
