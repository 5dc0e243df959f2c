// The fake page document: it must answer the contract table exactly as the real bridge does in
// Chromium (tests/gui/e2e/bridge-contract.test.mjs runs the same table).
#include "support/FakeDocument.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace Gui {
namespace {

// This is the page origin, and it also replaces each "{origin}" written in an expected value.
const std::string kOrigin = "http://127.0.0.1:1";

// Reads the whole file as bytes; the table and the page are loaded through it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The same matching rules as the browser test: '<h>' a handle, '<h*N>' N handles, '{origin}'.
std::string Mismatch(const Json& actual, const Json& expected) {
  // Any positive integer counts as a handle. Zero and negatives do not, matching ElementById's 0
  // for no element.
  auto isHandle = [](const Json& v) { return v.is_number_integer() && v.get<int64_t>() > 0; };
  if (expected == "<h>")
    return isHandle(actual) ? "" : "expected a handle, got " + actual.dump();
  if (expected.is_string()) {
    const std::string e = expected.get<std::string>();
    // For example "<h*3>" gives substr(3, 1) = "3", so the actual value must be an array of
    // exactly 3 handles.
    if (e.rfind("<h*", 0) == 0 && e.back() == '>') {
      const size_t n = std::stoul(e.substr(3, e.size() - 4));
      bool ok = actual.is_array() && actual.size() == n;
      for (const Json& h : actual)
        ok = ok && isHandle(h);
      return ok ? "" : "expected " + std::to_string(n) + " handles, got " + actual.dump();
    }
  }
  // The substitution is done on the dumped JSON text, which is then parsed again. That way
  // "{origin}" is also replaced inside nested strings.
  std::string text = expected.dump();
  for (size_t at; (at = text.find("{origin}")) != std::string::npos;)
    text.replace(at, 8, kOrigin);
  const Json want = Json::parse(text);
  return actual == want ? "" : "expected " + want.dump() + ", got " + actual.dump();
}

// Builds a document located at the origin plus the table's "page", with the contract page's
// markup, and defines page functions that the cases call by name.
std::unique_ptr<FakeDocument> ContractDocument(const Json& table) {
  auto doc = std::make_unique<FakeDocument>(kOrigin + table["page"].get<std::string>(),
                                            ReadFile(PVX_SOURCE_DIR "/tests/gui/pages/contract.html"));
  // The page functions of tests/gui/pages/contract.js.
  doc->Define("echoArgs", [](const std::vector<std::string>& a) {
    std::string out;
    // Arguments are joined with '|', so {"a", "b"} gives "a|b".
    for (size_t i = 0; i < a.size(); ++i)
      out += (i ? "|" : "") + a[i];
    return Json(out);
  });
  doc->Define("countArgs", [](const std::vector<std::string>& a) { return Json(a.size()); });
  doc->Define("returnsNothing", [](const std::vector<std::string>&) { return Json(); });
  doc->Define("returnsTrue", [](const std::vector<std::string>&) { return Json(true); });
  // Without arguments the message reads "failed: undefined".
  doc->Define("throws", [](const std::vector<std::string>& a) -> Json {
    throw std::runtime_error("failed: " + (a.empty() ? std::string("undefined") : a[0]));
  });
  return doc;
}

// Each case runs all its ops in one batch. The batch must succeed and give one value per
// expectation, and each value is matched under the rules of Mismatch.
TEST(FakeDocumentTest, AnswersTheContractTableLikeTheBrowser) {
  const Json table = Json::parse(ReadFile(PVX_SOURCE_DIR "/tests/gui/contract/bridge-contract.json"));
  auto doc = ContractDocument(table);
  for (const Json& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    DocResult result = doc->Run(DocBatch::FromJson(c["ops"]));
    ASSERT_EQ(kScriptOk, result.code);
    ASSERT_EQ(c["expect"].size(), result.values.size());
    for (size_t i = 0; i < result.values.size(); ++i)
      EXPECT_EQ("", Mismatch(result.values[i], c["expect"][i])) << "op " << i << ": " << c["ops"][i].dump();
  }
}

// After SetLive(false), calls report kNoDocument and lookups give 0.
TEST(FakeDocumentTest, ConveniencesAndFailuresGoThroughTheSameBatches) {
  const Json table = Json::parse(ReadFile(PVX_SOURCE_DIR "/tests/gui/contract/bridge-contract.json"));
  auto doc = ContractDocument(table);
  const Handle name = doc->ElementById("name");
  ASSERT_NE(0, name);
  EXPECT_TRUE(doc->Set(name, "value", "typed"));
  EXPECT_EQ("typed", doc->Get(name, "value"));
  EXPECT_EQ(3u, doc->Children(doc->ElementById("walk")).size());
  EXPECT_EQ("a|b", doc->Call("echoArgs", {"a", "b"}).value);
  EXPECT_EQ(kNotAFunction, doc->Call("missing").code);
  ScriptResult failed = doc->Call("throws", {"h1", "5001"});
  EXPECT_EQ(kScriptFailed, failed.code);
  EXPECT_EQ("failed: h1", failed.message);
  doc->Focus("name");
  EXPECT_EQ("name", doc->ActiveId());

  doc->SetLive(false);
  EXPECT_EQ(kNoDocument, doc->Call("echoArgs", {"a"}).code);
  EXPECT_EQ(0, doc->ElementById("name"));
  // Calls records a call to an undefined name and one that threw, but not the call made while the
  // document was not live.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"echoArgs", "a", "b"}, {"missing"}, {"throws", "h1", "5001"}}),
            doc->Calls());
}

// A click reports the element actually clicked, with its id and class. When that element is inside
// a link whose href is a hash, a navigate event follows with the page URL plus that hash. A link
// to another page yields only the click event, and an unknown id yields no events.
TEST(FakeDocumentTest, ClicksReportTheElementAndHashLinksTheirCommand) {
  FakeDocument doc(kOrigin + "/t/page.html",
                   "<html><body><a id=\"go\" class=\"cmd big\" href=\"#server\"><span id=\"in\">x</span></a>"
                   "<a id=\"away\" href=\"other.html\">o</a></body></html>");
  EXPECT_EQ((std::vector<Json>{{{"ev", "click"}, {"id", "go"}, {"className", "cmd big"}},
                               {{"ev", "navigate"}, {"url", kOrigin + "/t/page.html#server"}}}),
            doc.ClickEvents("go"));
  EXPECT_EQ((std::vector<Json>{{{"ev", "click"}, {"id", "in"}, {"className", ""}},
                               {{"ev", "navigate"}, {"url", kOrigin + "/t/page.html#server"}}}),
            doc.ClickEvents("in"));
  EXPECT_EQ(1u, doc.ClickEvents("away").size());
  EXPECT_TRUE(doc.ClickEvents("missing").empty());
}

}  // namespace
}  // namespace Gui
