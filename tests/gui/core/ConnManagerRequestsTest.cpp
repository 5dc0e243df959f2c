// The connection manager's requests against a fake service: per request, a table of replies and the
// result, failure code and text, and the table and indexes afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "Common/CommandParser.h"
#include "Common/RunTimeException.h"
#include "connections/ConnectionElement.h"
#include "gui/core/ConnManager.h"
#include "tests/gui/core/ConnManagerFixture.h"

namespace PvxTest {
namespace {

// The text the fake sends in the "ERROR with text" case; the expectations compare the exception's
// wideMessage against it, so the manager hands the service's own words to the user unchanged.
const std::string kServiceText = "Connection with the name srv already exists";

// Each test looks up its expectations by `what` with map::at, so every label here must match a key
// in those maps exactly, or at() throws and the test errors.
struct ReplyCase {
  const char* what;
  std::optional<std::string> reply;  // nullopt: the service drops the link instead
};

// Replies()[0] is taken as the SUCCESS case by AddOfTextAMessageCannotCarrySendsNothing, so
// SUCCESS stays first; "garbage" is a malformed document, and "dropped" makes the fake close the
// link instead of answering.
std::vector<ReplyCase> Replies() {
  return {
      {"SUCCESS", Common::SuccessReplyText()},
      {"ERROR with text", Common::CCommandBuilder::MakeErrorReply(kServiceText)},
      {"ERROR without text", Common::ErrorReplyText()},
      {"LIST", MakeListReply({})},
      {"other type", Common::CCommandBuilder::Create("STAT")->GetText()},
      {"garbage", std::string("<proto><operation type=\"SUCCESS\"></proto>")},
      {"dropped", std::nullopt},
  };
}

// What a request ended with: no failure, or the failure's code and user text.
struct Outcome {
  // Empty when the request returned normally; wide holds the exception's wideMessage, which is
  // empty for an error reply without text.
  std::optional<int> code;
  std::string wide;
  // The defaulted comparison lets EXPECT_EQ compare whole outcomes, code and text together.
  bool operator==(const Outcome&) const = default;
};
const Outcome kOk{};
// Code(13) leaves the text empty, which is what the "ERROR without text" rows expect.
Outcome Code(int code, std::string wide = {}) { return Outcome{code, std::move(wide)}; }

// Only CRunTimeException becomes an Outcome; any other exception escapes and fails the test. Every
// failure these tests provoke is expected to carry systemError 0.
Outcome Attempt(const std::function<void()>& request) {
  try {
    request();
    return {};
  } catch (const CRunTimeException& e) {
    EXPECT_EQ(e.systemError, 0);
    return Outcome{e.code, e.wideMessage};
  }
}

struct ConnManagerRequestsTest : ConnManagerFixture {
  // A fresh manager linked to the fake (table filled from `model`), whose requests of `type` get
  // the case's reply.
  void Prepare(const std::string& type, const ReplyCase& c) {
    // The handler captures type and the case by value because it outlives this call. GETLIST still
    // answers from the model, so the new manager's first pass fills its table before the request
    // under test.
    service.SetHandler([this, type, c](const std::string& t, const std::string&) -> std::optional<std::string> {
      std::lock_guard<std::mutex> lock(modelMutex);
      if (t == type) return c.reply;
      if (t == "GETLIST") return MakeListReply(model);
      return Common::SuccessReplyText();
    });
    // The old manager goes first so the fake sees its client leave; ConnectWhenFree then retries
    // until the fake serves the new one.
    manager.reset();
    manager = MakeManager();
    ASSERT_TRUE(ConnectWhenFree(*manager));
    manager->RunPass();
    // Clearing here leaves only the request under test for LastRequest and Types.
    service.ClearRequests();
  }
  // Parses the last text the fake received; null if nothing was sent.
  std::shared_ptr<Common::CCommandParser> LastRequest() {
    const auto texts = service.Texts();
    return texts.empty() ? nullptr : Common::CCommandParser::Parse(texts.back());
  }
};

TEST_F(ConnManagerRequestsTest, Add) {
  // The existing entry shares COM3 and 6001 with the one being added, so the index counts show
  // whether the new entry was kept: 2 if kept, 1 if not.
  SetModel({{EConnectionType::Server, Record("old", "COM3", 6001)}});
  struct Expect {
    Outcome outcome;
    bool kept;       // the entry stays in the table
    bool delivered;  // the id is returned: the ADD reached the service
  };
  const std::map<std::string, Expect> expected = {
      {"SUCCESS", {kOk, true, true}},
      {"ERROR with text", {Code(13, kServiceText), false, false}},
      {"ERROR without text", {Code(13), false, false}},
      {"LIST", {kOk, true, true}},
      {"other type", {kOk, true, true}},
      {"garbage", {Code(10), false, false}},
      // The worker's next passes take the entry out if the service never made the connection.
      {"dropped", {kOk, true, false}},
  };
  // "dropped" is the odd row: no exception and the entry kept, yet no id is returned, because the
  // ADD got no answer.
  for (const auto& c : Replies()) {
    SCOPED_TRACE(c.what);
    Prepare("ADD", c);
    // The port is given as "com3" but is counted under "COM3" together with "old", so the port
    // index stores normalised names.
    auto connection = CConnManager::CreateConnection(Record("srv", "com3", 6001), "srv", EConnectionType::Server);
    std::optional<Common::CConnID> id;
    EXPECT_EQ(Attempt([&] { id = manager->AddConnection(connection, true); }), expected.at(c.what).outcome);
    const bool kept = expected.at(c.what).kept;
    EXPECT_EQ(id.has_value(), expected.at(c.what).delivered);
    EXPECT_EQ(Names(), kept ? (std::vector<std::string>{"old", "srv"}) : std::vector<std::string>{"old"});
    EXPECT_EQ(manager->GetPortUsers("COM3").size(), kept ? 2u : 1u);
    EXPECT_EQ(manager->NetworkPortUse(6001), kept ? 2 : 1);
    // Every row, refusals included, finds an ADD in the request record: the refusal comes from the
    // reply, after the request was sent.
    auto request = LastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetType(), "ADD");
    CConnectionSettings written;
    const auto read = GUIConnections::ReadConnection(request->GetCurrentNode().child("connection"), written);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read.kind, EConnectionType::Server);
    EXPECT_EQ(written.name, "srv");
  }
}

TEST_F(ConnManagerRequestsTest, AddOfTextAMessageCannotCarrySendsNothing) {
  SetModel({});
  Prepare("ADD", Replies()[0]);
  // The control character in the name makes the manager refuse with code 13 before sending
  // anything, and the entry never enters the table.
  auto connection = CConnManager::CreateConnection(Record("bad\x01", "COM3"), "bad\x01", EConnectionType::Client);
  EXPECT_EQ(Attempt([&] { manager->AddConnection(connection, true); }), Code(13));
  EXPECT_EQ(manager->HasConnections(), 0u);
  EXPECT_TRUE(service.Types().empty());
}

TEST_F(ConnManagerRequestsTest, Update) {
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)}});
  // Unlike Add, a dropped link here gives no exception, but UpdateConnection returns false and
  // nothing is applied.
  const std::map<std::string, std::pair<Outcome, bool>> expected = {  // outcome, result true
      {"SUCCESS", {kOk, true}},         {"ERROR with text", {Code(13, kServiceText), false}},
      {"ERROR without text", {Code(13), false}}, {"LIST", {kOk, true}},
      {"other type", {kOk, true}},      {"garbage", {Code(10), false}},
      {"dropped", {kOk, false}},
  };
  for (const auto& c : Replies()) {
    SCOPED_TRACE(c.what);
    Prepare("UPDATE", c);
    const Common::CConnID id = manager->GetConnections().at(0).id;
    bool result = false;
    EXPECT_EQ(Attempt([&] { result = manager->UpdateConnection(Record("srv2", "COM4", 6002), id); }),
              expected.at(c.what).first);
    const bool applied = expected.at(c.what).second;
    EXPECT_EQ(result, applied);
    // A refresh of the list is forced only when the update was applied, which is what the next
    // pass's GETLIST relies on.
    EXPECT_EQ(manager->ListForced(), applied);
    EXPECT_EQ(Names(), std::vector<std::string>{applied ? "srv2" : "srv"});
    // The entry keeps its id across the rename, so callers holding the id still find it.
    EXPECT_EQ(manager->GetConnections().at(0).id.Text(), id.Text());
    EXPECT_EQ(manager->GetPortUsers("COM4").size(), applied ? 1u : 0u);
    EXPECT_EQ(manager->GetPortUsers("COM3").size(), applied ? 0u : 1u);
    auto request = LastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetType(), "UPDATE");
    // applyto carries the old name, the one the service knows.
    EXPECT_STREQ(request->GetCurrentNode().attribute("applyto").value(), "srv");
  }
  service.ClearRequests();
  // An unknown id returns false without sending a request.
  EXPECT_FALSE(manager->UpdateConnection(Record("x", "COM1"), Common::CConnID(std::string("42"))));
  EXPECT_TRUE(service.Types().empty());
}

TEST_F(ConnManagerRequestsTest, DeleteOne) {
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)}, {EConnectionType::Client, Record("cli", "COM4")}});
  for (const auto& c : Replies()) {
    SCOPED_TRACE(c.what);
    Prepare("DELETE", c);
    const Common::CConnID id = manager->GetConnections().at(0).id;
    // The entry leaves the table whatever the reply; only the malformed reply throws, with code
    // 10.
    EXPECT_EQ(Attempt([&] { manager->DeleteConnection(id); }), c.what == std::string("garbage") ? Code(10) : kOk);
    EXPECT_EQ(Names(), std::vector<std::string>{"cli"});  // out whatever the reply
    EXPECT_EQ(manager->NetworkPortUse(6001), 0);
    EXPECT_TRUE(manager->GetPortUsers("COM3").empty());
    auto request = LastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetDeleteList()->names, std::set<std::string>{"srv"});
  }
  service.ClearRequests();
  // Deleting an unknown id neither throws nor sends anything.
  manager->DeleteConnection(Common::CConnID(std::string("42")));
  EXPECT_TRUE(service.Types().empty());
}

TEST_F(ConnManagerRequestsTest, DeleteAll) {
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)}, {EConnectionType::Client, Record("cli", "COM4")}});
  for (const auto& c : Replies()) {
    SCOPED_TRACE(c.what);
    Prepare("DELETE", c);
    EXPECT_EQ(Attempt([&] { manager->DeleteConnections(); }), c.what == std::string("garbage") ? Code(10) : kOk);
    // Only a SUCCESS reply empties the table; after any other reply both entries and their two
    // ports stay.
    const bool emptied = c.what == std::string("SUCCESS");
    EXPECT_EQ(manager->HasConnections(), emptied ? 0u : 2u);
    EXPECT_EQ(manager->UsedComPortCount(), emptied ? 0u : 2u);
    auto request = LastRequest();
    ASSERT_TRUE(request);
    // The request lists both names one by one instead of setting the all flag.
    EXPECT_EQ(request->GetDeleteList()->names, (std::set<std::string>{"srv", "cli"}));
    EXPECT_FALSE(request->GetDeleteList()->all);
  }
}

TEST_F(ConnManagerRequestsTest, SetOption) {
  const std::map<std::string, Outcome> expected = {
      {"SUCCESS", kOk},  {"ERROR with text", Code(13, kServiceText)}, {"ERROR without text", Code(13)},
      {"LIST", kOk},     {"other type", kOk},  {"garbage", Code(10)},  {"dropped", Code(10)},
  };
  for (const auto& c : Replies()) {
    SCOPED_TRACE(c.what);
    Prepare("SETOPTION", c);
    EXPECT_EQ(Attempt([&] { manager->SetOption("2"); }), expected.at(c.what));
    auto request = LastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetOptions()->at("on-mirror-request"), "2");
  }
  // With no link at all, SetOption fails with code 10 as well.
  manager->ClosePipe();
  EXPECT_EQ(Attempt([&] { manager->SetOption(std::nullopt); }), Code(10));
}

TEST_F(ConnManagerRequestsTest, GetOption) {
  std::vector<ReplyCase> cases = Replies();
  cases.push_back({"the option", MakeOptionReply("GETOPTION", {{"on-mirror-request", "3"}})});
  cases.push_back({"another option", MakeOptionReply("GETOPTION", {{"LogLevel", "3"}})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare("GETOPTION", c);
    std::string value = "unset";
    const std::string what = c.what;
    // Only a reply carrying the asked option yields its value; a reply naming another option, or
    // any other reply except the malformed one, yields "", and the malformed one throws and leaves
    // "unset".
    EXPECT_EQ(Attempt([&] { value = manager->GetOption("on-mirror-request", std::nullopt); }),
              what == "garbage" ? Code(10) : kOk);
    EXPECT_EQ(value, what == "the option" ? "3" : what == "garbage" ? "unset" : "");
    auto request = LastRequest();
    ASSERT_TRUE(request);
    // The request names the option but carries no value attribute.
    EXPECT_FALSE(request->GetCurrentNode().child("option").attribute("value"));
  }
}

TEST_F(ConnManagerRequestsTest, MirrorListAndAnswers) {
  std::vector<ReplyCase> cases = Replies();
  cases.push_back({"a pending request", MakeListReply({{EConnectionType::Client, Record("77", "COM8")}})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare("GETMIRRORLIST", c);
    CConnManager::ConnectionList list;
    const std::string what = c.what;
    EXPECT_EQ(Attempt([&] { list = manager->RequestList("GETMIRRORLIST"); }), what == "garbage" ? Code(10) : kOk);
    ASSERT_EQ(list.size(), what == "a pending request" ? 1u : 0u);
    if (!list.empty()) {
      EXPECT_EQ(list[0].second.name, "77");
    }
    // The mirror list is only returned; none of it enters the connection table.
    EXPECT_EQ(manager->HasConnections(), 0u);  // nothing of it enters the table
  }
  // The handler left by the last Prepare answers ACCEPT and DECLINE with SUCCESS, so neither
  // answer throws.
  for (bool accept : {true, false}) {
    service.ClearRequests();
    manager->AnswerMirrorRequest(accept, "77");
    auto request = LastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetType(), accept ? "ACCEPT" : "DECLINE");
    EXPECT_EQ(*request->GetConnectionNames(), std::set<std::string>{"77"});
  }
}

}  // namespace
}  // namespace PvxTest
