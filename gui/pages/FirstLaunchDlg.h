// CFirstLaunchDlg: the welcome page: the welcome texts, the "show again" option and the skip
// button.
#pragma once

#include <functional>
#include <string>

#include "Common/RefCounter.h"
#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;
class CGuiOptions;

namespace Gui {

// UI thread only, like its base. The option store is the process's (CGuiOptions::Instance()) unless
// a test hands one in; the check box shows the option and is never kept in the page.
class CFirstLaunchDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 161;
  // Where "and more 27 features" leads.
  static constexpr const char* kFeaturesUrl = "https://www.pontivar.com/features";

  // Opens a web address in the user's browser; the default runs xdg-open with the address as its
  // one argument (never through a shell), detached, and ignores its failure.
  using LinkOpener = std::function<void(const std::string& url)>;

  CFirstLaunchDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CFirstLaunchDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

  void SetOptions(Common::Ptr<CGuiOptions> options);
  void SetLinkOpener(LinkOpener opener) { opener_ = std::move(opener); }

  // The check box "show_again" is checked exactly when "show-first-launch" is 0.
  void UpdateContent(std::int64_t arg) override;

  // Writes the product version into the heading "product_version" (the caption's version).
  void OnPageReady() override;

  // "id_12": posts "GoNextWindow" (the chooser) to the main window.
  void OnCreateConnection();
  // "show_again": stores 0 when the box is checked, 1 when not, at once.
  void OnShowAgain();
  // "link_more": the feature list in the user's browser.
  void OnMoreLink();

 private:
  CGuiOptions& Options();

  CConnManager& manager_;
  Common::Ptr<CGuiOptions> options_;
  LinkOpener opener_;
};

}  // namespace Gui
