// The welcome page on its real document: the "show again" box follows the option and stores it at
// once, the skip button leads to the chooser, the link goes to the opener.
#include <gtest/gtest.h>

#include "../../core/ConnManagerFixture.h"
#include "WizardTestSupport.h"
#include "gui/core/GuiOptions.h"
#include "gui/pages/FirstLaunchDlg.h"
#include "gui/pages/PageType.h"
#include "platform/KeyStore.h"

namespace Gui {
namespace {

using namespace WizardTesting;

struct FirstLaunchFixture : PvxTest::ConnManagerFixture {
  std::shared_ptr<Platform::CKeyStore> store = std::make_shared<Platform::CKeyStore>(temp / "user");
  Common::Ptr<CGuiOptions> options{new CGuiOptions(store)};
  UiLoop loop;
  FakeDocument doc{PageUrl("welcome.html"), ReadResource("welcome.html")};
  RecordingMainWindow window{loop};
  std::unique_ptr<CFirstLaunchDlg> dlg;
  std::vector<std::string> opened;

  void SetUp() override {
    ConnManagerFixture::SetUp();
    dlg = std::make_unique<CFirstLaunchDlg>(loop, doc, *manager);
    CFirstLaunchDlg& page = *dlg;
    page.SetOptions(options);
    page.SetMainWindow(window.target);
    page.SetLinkOpener([this](const std::string& url) { opened.push_back(url); });
    // The page script: shows a state on the box without clicking it.
    doc.Define("change_checked", [this](const std::vector<std::string>& args) -> Json {
      doc.Set(doc.ElementById(args.at(0)), "checked", args.at(1) == "true");
      return "true";
    });
  }
  bool Box() { return doc.Get(doc.ElementById("show_again"), "checked").get<bool>(); }
  void UserClicks(const std::string& id) {
    for (const Json& event : doc.ClickEvents(id)) dlg->HandleEvent(event);
  }
  // What a fresh store reads: the value was written, not only kept in memory.
  int32_t Stored() {
    CGuiOptions fresh(store);
    int32_t value = -1;
    fresh.GetShowFirstLaunch(value);
    return value;
  }
};

TEST_F(FirstLaunchFixture, BoxIsCheckedExactlyWhenTheOptionIsZero) {
  const std::vector<std::pair<int32_t, bool>> cases = {{0, true}, {1, false}, {22, false}, {-5, false}, {0, true}};
  for (const auto& [option, checked] : cases) {
    options->SetShowFirstLaunch(option);
    dlg->UpdateHtmlContent(0);
    EXPECT_EQ(checked, Box()) << option;
  }
}

TEST_F(FirstLaunchFixture, ClickingTheBoxStoresTheOptionAtOnce) {
  EXPECT_EQ(CGuiOptions::kShowFirstLaunchDefault, Stored());
  doc.Set(doc.ElementById("show_again"), "checked", true);
  UserClicks("show_again");
  EXPECT_EQ(0, Stored());
  doc.Set(doc.ElementById("show_again"), "checked", false);
  UserClicks("show_again");
  EXPECT_EQ(1, Stored());
  dlg->UpdateHtmlContent(0);
  EXPECT_FALSE(Box());
}

TEST_F(FirstLaunchFixture, ScriptFailureLeavesTheBoxAsItWas) {
  doc.Define("change_checked", [](const std::vector<std::string>&) -> Json { throw std::runtime_error("broken"); });
  options->SetShowFirstLaunch(0);
  EXPECT_NO_THROW(dlg->UpdateHtmlContent(0));
  EXPECT_FALSE(Box());
}

TEST_F(FirstLaunchFixture, SkipLeadsToTheChooserAndTheLinkToTheOpener) {
  // The link is down: the skip button works all the same.
  ASSERT_FALSE(manager->IsLinkUp());
  UserClicks("id_12");
  window.Drain();
  EXPECT_EQ((std::vector<RecordingMainWindow::Go>{{kPageChooser, ""}}), window.goes);
  UserClicks("link_more");
  EXPECT_EQ(std::vector<std::string>{CFirstLaunchDlg::kFeaturesUrl}, opened);
  EXPECT_TRUE(service.Types().empty());
}

}  // namespace
}  // namespace Gui
