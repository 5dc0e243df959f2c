// Tests of the message builder: exact texts of the replies and of each request type.
#include "Common/CommandBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Common/CommandParser.h"
#include "Common/Operations.h"

namespace {

using Common::CCommandBuilder;

// Both ready-made replies are compared byte for byte, including the version attribute and the
// newline after each tag. An empty reason is expected to give the plain error reply, with no
// option and no what child.
TEST(CommandBuilder, ReadyMadeRepliesAreExact) {
  EXPECT_EQ(Common::SuccessReplyText(),
            "<proto version=\"6.0\">\n<operation type=\"SUCCESS\" />\n</proto>\n");
  EXPECT_EQ(Common::ErrorReplyText(),
            "<proto version=\"6.0\">\n<operation type=\"ERROR\" />\n</proto>\n");
  EXPECT_EQ(CCommandBuilder::MakeErrorReply(""), Common::ErrorReplyText());
  // A non-empty reason is expected in two places: as the value of an option named "what", and as
  // the text of a what element. The operation element then gets a closing tag instead of closing
  // itself.
  EXPECT_EQ(CCommandBuilder::MakeErrorReply("COM port was not specified"),
            "<proto version=\"6.0\">\n"
            "<operation type=\"ERROR\">\n"
            "<option name=\"what\" value=\"COM port was not specified\" />\n"
            "<what>COM port was not specified</what>\n"
            "</operation>\n"
            "</proto>\n");
}

// The reason holds bytes that XML cannot carry. The reply is still expected to parse and to read
// as an error, with each such byte replaced in place by the same three-byte sequence, so the
// reason is not lost.
TEST(CommandBuilder, ErrorTextsThatXmlCannotCarryAreStillReported) {
  const std::string reply = CCommandBuilder::MakeErrorReply(std::string("bad \x01 byte \xff", 12));
  auto parser = Common::CCommandParser::Parse(reply);
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->GetResult(), Common::CCommandParser::kError);
  EXPECT_EQ(parser->GetChildText("what"), "bad \xef\xbf\xbd byte \xef\xbf\xbd");
}

// One message of each request type as its sender builds it.
TEST(CommandBuilder, OneMessageOfEachRequestType) {
  // Every expected text is this head, then one case's body, then this tail, so each case spells
  // out only the operation element.
  const std::string head = "<proto version=\"6.0\">\n";
  const std::string tail = "</proto>\n";
  // Each case gives the type passed to Create, the calls made on the builder, and the expected
  // body.
  struct Case {
    std::string type;
    std::function<void(CCommandBuilder&)> fill;
    std::string body;
  };
  const Case cases[] = {
      {"GETSTAT", [](CCommandBuilder&) {}, "<operation type=\"GETSTAT\" />\n"},
      {"GETSTAT", [](CCommandBuilder& b) { b.SetAttribute("applyto", "C1"); },
       "<operation type=\"GETSTAT\" applyto=\"C1\" />\n"},
      {"GETLIST", [](CCommandBuilder& b) { b.SetAttribute("status", "1"); },
       "<operation type=\"GETLIST\" status=\"1\" />\n"},
      {"DELETE",
       [](CCommandBuilder& b) {
         b.AddConnectionName("a");
         // The ampersand in this name is expected to come out as &amp; in the text, so text
         // content is escaped.
         b.AddConnectionName("b & c");
       },
       "<operation type=\"DELETE\">\n<connection>\n<name>a</name>\n</connection>\n"
       "<connection>\n<name>b &amp; c</name>\n</connection>\n</operation>\n"},
      {"DELETE", [](CCommandBuilder& b) { b.SetAttribute("all", "1"); },
       "<operation type=\"DELETE\" all=\"1\" />\n"},
      {"GETOPTION", [](CCommandBuilder& b) { b.AddOption(std::nullopt, "on-mirror-request"); },
       "<operation type=\"GETOPTION\">\n<option name=\"on-mirror-request\" />\n</operation>\n"},
      {"SETOPTION", [](CCommandBuilder& b) { b.AddOption("2", "on-mirror-request"); },
       "<operation type=\"SETOPTION\">\n<option name=\"on-mirror-request\" value=\"2\" />\n"
       "</operation>\n"},
      {"GETMIRRORLIST", [](CCommandBuilder&) {}, "<operation type=\"GETMIRRORLIST\" />\n"},
      {"ACCEPT", [](CCommandBuilder& b) { b.AddConnectionName("{id-1}"); },
       "<operation type=\"ACCEPT\">\n<connection>\n<name>{id-1}</name>\n</connection>\n"
       "</operation>\n"},
      {"DECLINE", [](CCommandBuilder& b) { b.AddConnectionName("{id-1}"); },
       "<operation type=\"DECLINE\">\n<connection>\n<name>{id-1}</name>\n</connection>\n"
       "</operation>\n"},
      {"LIST", [](CCommandBuilder& b) { b.AddElement("x", "note"); b.AddElement(std::nullopt, "e"); },
       "<operation type=\"LIST\">\n<note>x</note>\n<e />\n</operation>\n"},
  };
  // Each built text must match exactly and must also parse back with the same type, so a change to
  // the builder's layout that the parser cannot read fails here too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto builder = CCommandBuilder::Create(c.type);
    c.fill(*builder);
    EXPECT_EQ(builder->GetText(), head + c.body + tail);
    auto parser = Common::CCommandParser::Parse(builder->GetText());
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->GetType(), c.type);
  }
  // Every request type of the table is one the service recognises on the pipe, except MIRROR.
  for (const auto& op : Common::kOperations) {
    // For each row of kOperations, FindPipeRequest is expected to find the type exactly when the
    // row's pipeRequest flag is set.
    EXPECT_EQ(Common::FindPipeRequest(op.type).has_value(), op.pipeRequest) << op.type;
  }
  // The lookup is expected to match case exactly: lower-case "getstat" is not found.
  EXPECT_FALSE(Common::FindPipeRequest("getstat"));
  EXPECT_FALSE(Common::FindPipeRequest("MIRROR"));
}

// ChangeCount counts prints of the text. An unchanged count after a second GetText shows that
// GetText returns the stored text instead of printing it again.
TEST(CommandBuilder, TextFollowsSerializeOnly) {
  auto builder = CCommandBuilder::Create("STAT");
  const int32_t printed = builder->ChangeCount();
  const std::string first = builder->GetText();
  EXPECT_EQ(builder->GetText(), first);
  EXPECT_EQ(builder->ChangeCount(), printed) << "GetText does not print again";
  pugi::xml_node connection = builder->AddConnectionName("C1");
  const std::string withName = builder->GetText();
  // Appending through the returned pugi node changes the document but not the stored text. Only
  // the explicit Serialize below makes the new element appear.
  connection.append_child("status");
  EXPECT_EQ(builder->GetText(), withName) << "a change through a handle waits for Serialize";
  builder->Serialize();
  EXPECT_NE(builder->GetText().find("<status />"), std::string::npos);
}

// A long reply built under a hold is printed once, however many elements it gets, and its text is
// the one printing after each element gives.
TEST(CommandBuilder, AHoldPrintsALongMessageOnceWithTheSameText) {
  // Each of the 500 elements is followed by a Serialize, as a caller that changed a node does, so
  // an unheld builder prints 500 times.
  constexpr int kElements = 500;
  auto fill = [](CCommandBuilder& builder) {
    for (int i = 0; i < kElements; ++i) {
      pugi::xml_node connection = builder.AddConnectionName("C" + std::to_string(i));
      connection.append_child("status").append_attribute("n").set_value(i);
      builder.Serialize();  // as a caller that changed a node does
    }
  };
  // This builder prints after every element, and its final text is the reference the held builder
  // must reach.
  auto each = CCommandBuilder::Create("STAT");
  fill(*each);
  auto held = CCommandBuilder::Create("STAT");
  const std::string empty = held->GetText();
  // The text and print count from before the hold. While held, both are expected to stay as they
  // are.
  const int32_t before = held->ChangeCount();
  {
    const CCommandBuilder::CPrintHold outer(*held);
    // The inner hold ends first. If its end printed or released the outer hold, the count check
    // after the block would fail.
    const CCommandBuilder::CPrintHold inner(*held);  // holds nest
    fill(*held);
    EXPECT_EQ(held->GetText(), empty) << "the text stays as last printed while held";
  }
  // After both holds end, one Serialize is expected to add exactly one print. That single print
  // must give the same text as the 500 prints of the unheld builder.
  EXPECT_EQ(held->ChangeCount(), before) << "ending the hold prints nothing by itself";
  held->Serialize();
  EXPECT_EQ(held->ChangeCount(), before + 1);
  EXPECT_EQ(held->GetText(), each->GetText());
}

// Each call puts a byte that XML cannot carry into a value, a name or an attribute, and each is
// expected to return false.
TEST(CommandBuilder, TextsXmlCannotCarryAreRefused) {
  auto builder = CCommandBuilder::Create("SETOPTION");
  const std::string before = builder->GetText();
  EXPECT_FALSE(builder->AddOption(std::string("a\x01", 2), "n"));
  // The explicit length 3 keeps the embedded zero byte in the name. Built from the literal alone,
  // the string would end before it.
  EXPECT_FALSE(builder->AddOption("v", std::string("n\0x", 3)));
  EXPECT_FALSE(builder->AddElement("\xff", "e"));
  EXPECT_FALSE(builder->SetAttribute("applyto", "\x1b[0m"));
  EXPECT_FALSE(builder->AddConnectionName("\x7f\x02"));
  EXPECT_EQ(builder->GetText(), before) << "a refused text leaves the message as it was";
  // Tab, carriage return and line feed are expected to be accepted, unlike the other control bytes
  // tried above.
  EXPECT_TRUE(builder->AddOption("tab\there, cr\r, lf\n", "n"));
}

}  // namespace
