// CRightView: the page switch state machine, the unsaved-changes question and the frame rectangles.
#include <gtest/gtest.h>

#include "FrameFixture.h"
#include "gui/pages/EditableDialog.h"
#include "gui/pages/PageType.h"

namespace PvxTest {
namespace {

using namespace Gui;
using Keys = std::vector<std::string>;

struct RightView : FrameFixture {};

TEST_F(RightView, EditRequestsOpenTheEditorOfTheConnectionsKind) {
  ThreeConnections();
  const struct {
    std::string name;
    int type;
    std::string key;
    bool editing;
  } cases[] = {{"S", kPageEdit, "server", true}, {"C", kPageEdit, "client", true}, {"U", kPageEditMirrored, "udp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(view->ShowPage(c.type, KeyOf(c.name)));
    EXPECT_EQ(view->CurrentKey(), c.key);
    ASSERT_NE(view->CurrentEditor(), nullptr);
    EXPECT_EQ(view->CurrentEditor()->IsEditing(), c.editing);
    EXPECT_EQ(view->Current()->ConnectionName(), c.name);
    EXPECT_EQ(view->CurrentType(), c.type);
    EXPECT_EQ(Visible(), (Keys{c.key, "list"}));
  }
}

TEST_F(RightView, RefusalsChangeNothing) {
  ThreeConnections();
  ASSERT_TRUE(view->ShowPage(kPageEdit, KeyOf("C")));
  const auto before = view->Layout();
  // The connection already edited; keys no connection has (a history entry after a re-keyed table).
  EXPECT_FALSE(view->ShowPage(kPageEdit, KeyOf("C")));
  for (int type : {kPageEdit, kPageEditMirrored, kPageInfo}) {
    EXPECT_FALSE(view->ShowPage(type, std::string("no-such-key"))) << type;
    EXPECT_FALSE(view->ShowPage(type, std::nullopt)) << type;
  }
  EXPECT_FALSE(view->ShowPage(11, std::nullopt));
  EXPECT_FALSE(view->ShowPage(-1, std::nullopt));
  EXPECT_EQ(view->CurrentKey(), "client");
  EXPECT_EQ(view->CurrentType(), kPageEdit);
  EXPECT_EQ(view->Layout(), before);
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(RightView, UnsavedChangesAreAskedAboutOnlyWhileEditing) {
  ThreeConnections();
  ASSERT_TRUE(view->ShowPage(kPageEdit, KeyOf("C")));
  view->CurrentEditor()->SetSaved(false);

  // Cancel keeps the editor, and the type it was shown with: a later layout does not cut it.
  dialogs.answers = {kAnswerCancel};
  EXPECT_FALSE(view->ShowPage(kPageChooser, std::nullopt));
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "The current page has unsaved changes. Do you want to apply it?");
  EXPECT_EQ(dialogs.boxes[0].buttons, BoxButtons::YesNoCancel);
  EXPECT_EQ(view->CurrentType(), kPageEdit);
  view->Resize(1200, 800);
  EXPECT_EQ(Frame("client"), (SFrameLayout{"client", 320, 0, 880, 800, Frame("client").z, true}));
  EXPECT_LT(Frame("client").z, Frame("list").z);

  // Another connection: asked again; No switches and drops the changes.
  dialogs.answers = {kAnswerNo};
  EXPECT_TRUE(view->ShowPage(kPageEdit, KeyOf("S")));
  EXPECT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(view->CurrentKey(), "server");

  // Home never asks; neither does a new connection's editor (not editing).
  view->CurrentEditor()->SetSaved(false);
  EXPECT_TRUE(view->ShowPage(kPageWelcome, std::nullopt));
  ASSERT_TRUE(view->ShowPage(kPageNewUdp, std::nullopt));
  view->CurrentEditor()->SetSaved(false);
  EXPECT_TRUE(view->ShowPage(kPageIncoming, std::nullopt));
  EXPECT_EQ(dialogs.boxes.size(), 2u);
}

TEST_F(RightView, EverySwitchHidesThePreviousPage) {
  ThreeConnections();
  const struct {
    int type;
    std::string name;  // connection, or empty for none
    Keys visible;
  } steps[] = {
      {kPageNewServer, "", {"server", "list"}},  {kPageWelcome, "", {"welcome"}},
      {kPageInfo, "U", {"info", "list"}},        {kPageMirror, "S", {"mirror", "list"}},
      {kPageIncoming, "", {"incoming", "list"}}, {kPageChooserAgain, "", {"chooser", "list"}},
      {kPageNewClient, "", {"client", "list"}},  {kPageChooser, "", {"chooser", "list"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.type);
    ASSERT_TRUE(view->ShowPage(s.type, s.name.empty() ? std::nullopt : std::optional(KeyOf(s.name))));
    // The welcome page covers the list, which keeps its own visibility underneath.
    Keys visible = Visible();
    if (s.type == kPageWelcome) std::erase(visible, "list");
    EXPECT_EQ(visible, s.visible);
    EXPECT_EQ(view->ListPaneFlag(), s.type != kPageWelcome);
  }
}

TEST_F(RightView, WithAnEmptyTableTheListPaneIsNotShownBesideAnEditor) {
  Linked();
  ASSERT_TRUE(view->ShowPage(kPageNewServer, std::nullopt));
  EXPECT_FALSE(view->ListPaneFlag());
  EXPECT_EQ(Visible(), Keys{"server"});
  ASSERT_TRUE(view->ShowPage(kPageChooser, std::nullopt));
  EXPECT_TRUE(view->ListPaneFlag());
  EXPECT_EQ(Visible(), (Keys{"chooser", "list"}));
}

TEST_F(RightView, LayoutRectanglesFollowTheCurrentType) {
  ThreeConnections();
  const int w = 1100, h = 700;
  // {type, frame, x, y, width, height} after LayoutPages(w, h).
  const struct {
    int type;
    std::string key;
    int x, y, width, height;
  } cases[] = {
      {kPageWelcome, "welcome", 0, 0, w, h},
      {kPageChooser, "chooser", 320, 0, w - 320, h},
      {kPageChooser, "list", 0, 0, 320, h},
      {kPageChooser, "server", 320, 0, w, h},
      {kPageChooserAgain, "chooser", 320, 0, w - 320, h},
      {kPageNewServer, "list", 0, 0, 320, h},
      {kPageNewServer, "server", 320, 0, w - 320, h},
      {kPageNewServer, "mirror", 320, 0, w - 320, h},
      {kPageIncoming, "incoming", 320, 0, w - 320, h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.key);
    ASSERT_TRUE(view->ShowPage(c.type, std::nullopt));
    view->LayoutPages(w, h);
    const SFrameLayout& f = Frame(c.key);
    EXPECT_EQ((std::vector<int>{f.x, f.y, f.width, f.height}), (std::vector<int>{c.x, c.y, c.width, c.height}));
  }
  // The welcome page moves the content pages to x 320 without resizing them.
  ASSERT_TRUE(view->ShowPage(kPageWelcome, std::nullopt));
  view->LayoutPages(1300, 900);
  EXPECT_EQ(Frame("server").width, w - 320);
  EXPECT_EQ(Frame("server").x, 320);
  EXPECT_GT(Frame("welcome").z, Frame("list").z);
  // What the shell received is the same data.
  ASSERT_FALSE(layouts.empty());
  const Json& last = layouts.back();
  ASSERT_EQ(last.size(), 9u);
  EXPECT_EQ(last[7]["key"], "welcome");
  EXPECT_EQ(last[7]["w"], 1300);
  EXPECT_EQ(last[7]["visible"], true);
}

}  // namespace
}  // namespace PvxTest
