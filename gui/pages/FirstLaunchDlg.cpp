// CFirstLaunchDlg: the welcome page: the welcome texts, the "show again" option and the skip
// button.
#include "gui/pages/FirstLaunchDlg.h"

#include "gui/core/ConnManager.h"
#include "gui/core/GuiOptions.h"
#include "gui/core/VersionTexts.h"
#include "gui/pages/JsLaunch.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/PageType.h"
#include "platform/RunProgram.h"

namespace Gui {

namespace {

// The address goes as its own argument, and the start result is discarded.
void OpenWithDesktop(const std::string& url) { (void)Platform::StartDetached({"xdg-open", url}); }

}  // namespace

CFirstLaunchDlg::CFirstLaunchDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager), opener_(OpenWithDesktop) {
  // The default opener can be replaced through SetLinkOpener.
  OnClick("id_12", [this] { OnCreateConnection(); });
  OnClick("show_again", [this] { OnShowAgain(); });
  OnClick("link_more", [this] { OnMoreLink(); });
}

CFirstLaunchDlg::~CFirstLaunchDlg() = default;

void CFirstLaunchDlg::Apply(bool) {}

void CFirstLaunchDlg::OnPageReady() {
  DocBatch b;
  b.SetText(b.ById("product_version"), GetProductVersion());
  Document().Run(b);
}

void CFirstLaunchDlg::SetOptions(Common::Ptr<CGuiOptions> options) {
  options_ = std::move(options);
}

CGuiOptions& CFirstLaunchDlg::Options() {
  // Without an option store handed in, the process instance is taken on first use and kept.
  if (!options_) options_ = CGuiOptions::Instance();
  return *options_;
}

void CFirstLaunchDlg::UpdateContent(std::int64_t) {
  // show starts at the default, so it has a value before the store is read. The box is checked
  // when show is 0.
  int32_t show = CGuiOptions::kShowFirstLaunchDefault;
  Options().GetShowFirstLaunch(show);
  try {
    JsLaunch::Call(Document(), "change_checked", {"show_again", show == 0 ? "true" : "false"});
  } catch (const JsLaunch::CJsLaunchException&) {
    // The box stays as the document has it.
  }
}

void CFirstLaunchDlg::OnCreateConnection() {
  // The message is posted, not sent, and only when a main window exists.
  if (MainWindow() != 0)
    Loop().Post(MainWindow(), Message{PageMessages::GoNextWindow(), kPageChooser, 0});
}

void CFirstLaunchDlg::OnShowAgain() {
  // The choice is stored at once: 0 when checked, 1 when not.
  Options().SetShowFirstLaunch(IsChecked("show_again") ? 0 : 1);
}

void CFirstLaunchDlg::OnMoreLink() {
  if (opener_) opener_(kFeaturesUrl);
}

}  // namespace Gui
