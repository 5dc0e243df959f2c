// CConnListDlg: the connection list: the left pane with every connection, its state and traffic, and the commands on them.
#pragma once

#include <string>

#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

class CConnListDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 163;

  CConnListDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CConnListDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }
  // Clears the selected item (no connection is selected afterwards).
  void ClearSelection();
  // Selects the item of the key (the text of a Common::CConnID); empty text selects nothing.
  void UpdateSelection(const std::string& key);

 private:
  CConnManager& manager_;
};

}  // namespace Gui
