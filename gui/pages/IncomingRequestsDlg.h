// CIncomingRequestsDlg: the incoming mirror requests: the policy and the table of requests waiting for an answer.
#pragma once

#include <string>

#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

class CIncomingRequestsDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 166;

  CIncomingRequestsDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CIncomingRequestsDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

 private:
  CConnManager& manager_;
};

}  // namespace Gui
