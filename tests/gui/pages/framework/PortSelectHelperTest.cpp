// The COM-port selector on a fake document shaped as the select-styling script leaves it, the
// navigation target that reads its item links, and the script-call texts.
#include <gtest/gtest.h>

#include "PageTestSupport.h"
#include "gui/pages/JsLaunch.h"
#include "gui/pages/NavigationTarget.h"
#include "gui/pages/PortSelectHelper.h"

namespace Gui {
namespace {

using Testing::RecordingPage;

// The text box "id_19", its parent, the parent's next sibling holding the item list.
std::string StyledSelect(const std::string& items) {
  // The newline leaves a text node between the text box's parent and the list div; Attach still
  // finds the list past it.
  return "<html><body><div class=\"jNiceSelectWrapper\"><div class=\"jNiceSelectText\"><input id=\"id_19\">"
         "<span></span></div>\n<div class=\"jNiceSelectList\"><ul id=\"list\">" +
         items + "</ul></div></div></body></html>";
}

// Member order matters: the page needs the document, so `doc` is declared before `page`.
struct SelectorFixture {
  UiLoop loop;
  FakeDocument doc;
  RecordingPage page{164, loop, doc};
  CPortSelectHelper selector;

  // The document is built with the given items before the page reads it.
  explicit SelectorFixture(const std::string& items = "") : doc(Testing::kUrl, StyledSelect(items)) {}
  // The values of the list's items in document order.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    // One batch per item reads the text of the item's first element, the link.
    for (Handle li : doc.Children(doc.ElementById("list"))) {
      DocBatch b;
      auto text = b.GetText(b.FirstElement(li));
      out.push_back(doc.Run(b).TextAt(text));
    }
    return out;
  }
  // `at` throws if the value is not in the selector's items.
  std::string ClassOf(const std::string& value) { return doc.Get(selector.Items().at(value).link, "class").get<std::string>(); }
};

TEST(PortSelectHelperTest, AddsInNameOrderAndSelectsTheFirstAdded) {
  SelectorFixture f;
  // A second Attach on the same page returns false.
  ASSERT_TRUE(f.selector.Attach(f.page));
  EXPECT_FALSE(f.selector.Attach(f.page));
  EXPECT_EQ("", f.selector.GetFirstPort());
  // The list is ordered by the number in the name (COM2 before COM10), not by text. The first port
  // added, COM10, stays selected even though it is not first in the list.
  for (const char* port : {"COM10", "COM2", "COM1"})
    EXPECT_TRUE(f.selector.AddPort(port)) << port;
  EXPECT_FALSE(f.selector.AddPort("COM2"));
  EXPECT_EQ((std::vector<std::string>{"COM1", "COM2", "COM10"}), f.Listed());
  EXPECT_EQ("COM10", f.selector.SelectedValue());
  EXPECT_EQ("COM10", f.selector.GetValue());
  EXPECT_EQ("COM1", f.selector.GetFirstPort());
  // Each link points to the page URL plus "#", the field id, "nv_com" and the value; the
  // navigation target reads this form.
  EXPECT_EQ(Testing::kUrl + "#id_19nv_comCOM2", f.doc.Get(f.selector.Items().at("COM2").link, "href"));

  // An unknown port changes nothing. A selected item's link gains the "selected" class, and the
  // previous one loses it.
  EXPECT_FALSE(f.selector.SelectPort("COM7"));
  EXPECT_EQ("COM10", f.selector.SelectedValue());
  EXPECT_TRUE(f.selector.SelectPort("COM2"));
  EXPECT_EQ("COM2", f.selector.GetValue());
  EXPECT_EQ("check_change_status selected", f.ClassOf("COM2"));
  EXPECT_EQ("check_change_status", f.ClassOf("COM10"));

  // Removing a port that is not listed returns false.
  EXPECT_TRUE(f.selector.RemovePort("COM1"));
  EXPECT_FALSE(f.selector.RemovePort("COM1"));
  EXPECT_EQ((std::vector<std::string>{"COM2", "COM10"}), f.Listed());
}

TEST(PortSelectHelperTest, PortNamesAreTextNeverMarkup) {
  SelectorFixture f;
  ASSERT_TRUE(f.selector.Attach(f.page));
  // The name holds markup and an entity. It must appear unchanged as text: no "evil" element is
  // made and "&amp;" is not decoded.
  const std::string hostile = "<img id=\"evil\" src=x>&amp;";
  ASSERT_TRUE(f.selector.AddPort(hostile));
  EXPECT_EQ(0, f.doc.ElementById("evil"));
  EXPECT_EQ(std::vector<std::string>{hostile}, f.Listed());
  EXPECT_EQ(hostile, f.doc.Get(f.selector.Items().at(hostile).link, "value"));
}

TEST(PortSelectHelperTest, AttachWiresTheItemsTheScriptMade) {
  // The item with an empty value is removed from the document, and the selection is taken from the
  // "selected" class. The second "COM3" link stays in the list, but the items keep one entry per
  // value, so there are 2. Attach also writes the hrefs on the links the script made.
  SelectorFixture f("<li><a index=\"0\" value=\"COM3\">COM3</a></li><li><a index=\"1\" value=\"\">none</a></li>"
                    "<li><a index=\"2\" value=\"COM1\" class=\"selected\">COM1</a></li>"
                    "<li><a index=\"3\" value=\"COM3\">again</a></li>");
  ASSERT_TRUE(f.selector.Attach(f.page));
  EXPECT_EQ("id_19", f.selector.FieldId());
  EXPECT_EQ("COM1", f.selector.SelectedValue());
  EXPECT_EQ(2u, f.selector.Items().size());
  EXPECT_EQ((std::vector<std::string>{"COM3", "COM1", "again"}), f.Listed());  // the empty item is gone
  EXPECT_EQ(Testing::kUrl + "#id_19nv_comCOM3", f.doc.Get(f.selector.Items().at("COM3").link, "href"));
}

TEST(PortSelectHelperTest, AttachFailsWithoutFieldListOrDocument) {
  {
    // With no "id_19" field, Attach fails and AddPort then fails too.
    UiLoop loop;
    FakeDocument doc(Testing::kUrl, "<html><body><input id=\"other\"></body></html>");
    RecordingPage page(164, loop, doc);
    CPortSelectHelper s;
    EXPECT_FALSE(s.Attach(page));
    EXPECT_FALSE(s.AddPort("COM1"));
  }
  {
    UiLoop loop;
    // The field is there but its parent has no list sibling, so Attach fails and no field id is
    // kept.
    FakeDocument doc(Testing::kUrl, "<html><body><div><input id=\"id_19\"></div></body></html>");
    RecordingPage page(164, loop, doc);
    CPortSelectHelper s;
    EXPECT_FALSE(s.Attach(page));
    EXPECT_EQ("", s.FieldId());
  }
  {
    SelectorFixture f;
    // With no live document, Attach fails even on a well-formed page.
    f.doc.SetLive(false);
    EXPECT_FALSE(f.selector.Attach(f.page));
  }
}

TEST(NavigationTargetTest, FragmentTable) {
  struct Case {
    std::string url;
    bool withSelector;
    bool result;
    std::vector<std::string> chosen;
  };
  const std::string u = Testing::kUrl;
  // Chosen values are upper-cased ("com7" to "COM7"). A different field id or no id is handled
  // (true) but picks nothing. "#accept" is not handled, and nv_com needs a selector while
  // nv_virtualcheckbox does not. Every fragment after a "#" is read, empty ones are skipped, and a
  // URL with no fragment gives false.
  const Case cases[] = {
      {u + "#id_19nv_comcom7", true, true, {"COM7"}},
      {u + "#id_5nv_comCOM7", true, true, {}},
      {u + "#nv_comCOM7", true, true, {}},
      {u + "#accept", true, false, {}},
      {u + "#id_19nv_comCOM7", false, false, {}},
      {u + "#nv_virtualcheckbox_isVirtualPort", false, true, {}},
      {u + "##id_19nv_comttyusb0#accept#", true, true, {"TTYUSB0"}},
      {u + "#id_19nv_comCOM1#id_19nv_comCOM2", true, true, {"COM1", "COM2"}},
      {u, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CPortSelectHelper selector;
    CNavigationTarget target(nullptr);
    std::vector<std::string> chosen;
    // The handler checks that every chosen item belongs to field "id_19".
    target.SetItemHandler([&](const std::string& field, const std::string& value) {
      EXPECT_EQ("id_19", field);
      chosen.push_back(value);
      return true;
    });
    if (c.withSelector)
      target.SetPortSelector(&selector);
    EXPECT_EQ(c.result, target.Navigate(c.url));
    EXPECT_EQ(c.chosen, chosen);
  }
  CNavigationTarget unbound(nullptr);
  CPortSelectHelper selector;
  unbound.SetPortSelector(&selector);
  // With no item handler the fragment still counts as handled.
  EXPECT_TRUE(unbound.Navigate(Testing::kUrl + "#id_19nv_comCOM1"));  // no handler: nothing called
}

TEST(JsLaunchTest, CodesAndTexts) {
  UiLoop loop;
  FakeDocument doc(Testing::kUrl, "<html><body></body></html>");
  doc.Define("CloneRow", [](const std::vector<std::string>&) -> Json { throw std::runtime_error("bad row"); });
  // "answer" joins its first two arguments, so the call's result shows the arguments arrived in
  // order.
  doc.Define("answer", [](const std::vector<std::string>& a) { return Json(a.at(0) + a.at(1)); });
  EXPECT_EQ("ab", JsLaunch::Call(doc, "answer", {"a", "b"}));

  // The caught exception is returned by value. When nothing is thrown, the failure is recorded and
  // an empty exception is returned so the test can go on.
  auto failure = [&](const std::string& fn, const std::vector<std::string>& args) {
    try {
      JsLaunch::Call(doc, fn, args);
    } catch (const JsLaunch::CJsLaunchException& e) {
      return e;
    }
    ADD_FAILURE() << fn << " did not throw";
    return JsLaunch::CJsLaunchException(0, "");
  };
  const JsLaunch::CJsLaunchException missing = failure("setNothing", {});
  const JsLaunch::CJsLaunchException failed = failure("CloneRow", {"h1", "5001"});
  // Once the document is not live, even a defined function gives code 100.
  doc.SetLive(false);
  const JsLaunch::CJsLaunchException dark = failure("answer", {"a", "b"});
  // Each exception keeps its own message: reading one after another was thrown changes nothing.
  EXPECT_EQ(101, missing.Code());
  EXPECT_STREQ("Requested method setNothing was not found", missing.what());
  EXPECT_EQ(102, failed.Code());
  EXPECT_EQ("CloneRow ( h1 5001) ", failed.Text());
  EXPECT_STREQ("Could not launch CloneRow ( h1 5001)  ", failed.what());
  EXPECT_EQ(100, dark.Code());
  EXPECT_STREQ("JS script was not found in document", dark.what());
  // A code outside these three gives the generic text, whatever the detail.
  EXPECT_EQ("Unknown error in JsLauncher", JsLaunch::CJsLaunchException::Format(7, "x"));
  JsLaunch::Invoke(doc, "answer");  // swallowed
}

}  // namespace
}  // namespace Gui
