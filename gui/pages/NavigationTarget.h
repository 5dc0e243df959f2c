// Reads the '#' commands of a page that owns a port selector: an item choice of the styled
// COM-port list goes to the page's handler.
#pragma once

#include <functional>
#include <string>

namespace Gui {

class CBaseHtmlDlg;
class CPortSelectHelper;

// UI thread only.
class CNavigationTarget {
 public:
  // Called with ("id_19", the chosen value in upper case).
  using ItemHandler = std::function<bool(const std::string& fieldId, const std::string& value)>;

  explicit CNavigationTarget(CBaseHtmlDlg* page) : page_(page) {}
  virtual ~CNavigationTarget() = default;

  // The page binds these after attaching its selector.
  void SetPortSelector(CPortSelectHelper* selector) { selector_ = selector; }
  void SetItemHandler(ItemHandler handler) { handler_ = std::move(handler); }

  // Reads every fragment after a '#' (empty ones skipped): "<field>nv_com<value>" is an item
  // choice (the handler is called only for the field "id_19"; needs a selector); a fragment
  // starting "nv_virtualcheckbox_" is accepted and does nothing; others are ignored. True when
  // at least one fragment was an item choice or a check-box fragment.
  virtual bool Navigate(const std::string& url);

  CBaseHtmlDlg* Page() const { return page_; }

 private:
  CBaseHtmlDlg* page_;
  CPortSelectHelper* selector_ = nullptr;
  ItemHandler handler_;
};

}  // namespace Gui
