// Tests of the message parser: what it accepts, and the request readers.
#include "Common/CommandParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Common/CommandBuilder.h"
#include "support/TempFolder.h"

namespace {

using Common::CCommandParser;

// A null type marks a text that Parse is expected to refuse. The cases show that the type is read
// only from an operation directly under the root, whatever the root's name or version. A missing
// or empty type, a text that is not well-formed, and a reference or raw byte forbidden in XML each
// make Parse fail.
TEST(CommandParser, AcceptsOnlyMessagesWithAnOperationType) {
  const struct {
    const char* text;
    const char* type;  // nullptr: refused
  } cases[] = {
      {"<proto version=\"6.0\"><operation type=\"GETSTAT\"/></proto>", "GETSTAT"},
      {"<other><operation type=\"ADD\"/></other>", "ADD"},  // root name and version not read
      {"\n<proto><operation type=\"x\"/></proto>\n", "x"},
      {"<proto><operation/></proto>", nullptr},
      {"<proto><operation type=\"\"/></proto>", nullptr},
      {"<proto><x><operation type=\"ADD\"/></x></proto>", nullptr},  // not a child of the root
      {"<proto><operation type=\"ADD\"></proto>", nullptr},          // not well-formed
      {"not xml at all", nullptr},
      {"", nullptr},
      {"<proto><operation type=\"A&#1;\"/></proto>", nullptr},       // forbidden reference
      {"<proto><operation type=\"ADD\"/><x>\x03</x></proto>", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parser = CCommandParser::Parse(c.text);
    if (c.type == nullptr) {
      EXPECT_FALSE(parser);
    } else {
      ASSERT_TRUE(parser);
      EXPECT_EQ(parser->GetType(), c.type);
    }
  }
}

// The messages come from the builder, so this also checks that the builder's type is what the
// parser reads. Only the exact texts "SUCCESS" and "ERROR" map to their results; a different case
// or any other type gives kOther.
TEST(CommandParser, ResultComparesTypesExactly) {
  const struct {
    const char* type;
    CCommandParser::EResult result;
  } cases[] = {{"SUCCESS", CCommandParser::kSuccess}, {"ERROR", CCommandParser::kError},
               {"Success", CCommandParser::kOther}, {"LIST", CCommandParser::kOther}};
  for (const auto& c : cases) {
    auto parser = CCommandParser::Parse(Common::CCommandBuilder::Create(c.type)->GetText());
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->GetResult(), c.result) << c.type;
  }
}

// The DELETE reader is expected to skip connections whose name is empty or absent. It returns the
// rest as a set, with the numeric character reference arriving as its UTF-8 bytes.
TEST(CommandParser, DeleteAcceptAndOptionReaders) {
  auto del = CCommandParser::Parse(
      "<proto><operation type=\"DELETE\"><connection><name>a</name></connection>"
      "<connection><name></name></connection><connection/>"
      "<connection><name>b&#252;</name></connection></operation></proto>");
  ASSERT_TRUE(del);
  ASSERT_TRUE(del->GetDeleteList());
  EXPECT_FALSE(del->GetDeleteList()->all);
  EXPECT_EQ(del->GetDeleteList()->names, (std::set<std::string>{"a", "b\xc3\xbc"}));
  // Each reader answers only for its own operation types: neither the ACCEPT/DECLINE reader nor
  // the option reader gives a value for a DELETE.
  EXPECT_FALSE(del->GetConnectionNames()) << "not an ACCEPT or DECLINE";
  EXPECT_FALSE(del->GetOptions());

  // With all="1", any names listed are expected to be dropped, so the list holds the flag and an
  // empty set.
  auto all = CCommandParser::Parse(
      "<proto><operation type=\"DELETE\" all=\"1\"><connection><name>a</name></connection>"
      "<connection><name>b</name></connection></operation></proto>");
  ASSERT_TRUE(all && all->GetDeleteList());
  EXPECT_TRUE(all->GetDeleteList()->all);
  EXPECT_TRUE(all->GetDeleteList()->names.empty());

  auto accept = CCommandParser::Parse(
      "<proto><operation type=\"ACCEPT\"><connection><name>id1</name></connection></operation>"
      "</proto>");
  ASSERT_TRUE(accept && accept->GetConnectionNames());
  EXPECT_EQ(*accept->GetConnectionNames(), std::set<std::string>{"id1"});
  EXPECT_FALSE(accept->GetDeleteList());

  // For a repeated option name, the first value is expected to be kept. An option with no name is
  // ignored, and one with no value maps to an empty string.
  auto options = CCommandParser::Parse(
      "<proto><operation type=\"GETOPTION\"><option name=\"a\" value=\"1\"/>"
      "<option name=\"a\" value=\"2\"/><option value=\"x\"/><option name=\"b\"/></operation>"
      "</proto>");
  ASSERT_TRUE(options && options->GetOptions());
  EXPECT_EQ(*options->GetOptions(), (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
  // With no option child the reader is expected to give no map at all rather than an empty one.
  auto none = CCommandParser::Parse("<proto><operation type=\"SETOPTION\"/></proto>");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->GetOptions()) << "no option given";
}

// Unlike Parse, ParseFile is expected to refuse a root other than proto. The current node is the
// connection when there is one, otherwise the operation. A connection directly under proto is
// accepted with an empty type.
TEST(CommandParser, ParseFileFindsTheConnection) {
  const PvxTest::TempFolder folder;
  const std::filesystem::path dir = folder.path();
  const struct {
    const char* content;
    const char* current;  // name of the current node; nullptr: refused
    const char* type;
  } cases[] = {
      {"<proto><operation type=\"ADD\"><connection><name>a</name></connection></operation></proto>",
       "connection", "ADD"},
      {"<proto><operation type=\"ADD\"/></proto>", "operation", "ADD"},
      {"<proto><connection><name>a</name></connection></proto>", "connection", ""},
      {"<proto><other/></proto>", nullptr, ""},
      {"<root><connection/></root>", nullptr, ""},
      {"<proto>", nullptr, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The counter gives each case its own file, so a case never reads what an earlier case wrote.
    const auto path = dir / ("c" + std::to_string(i++) + ".xml");
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before ParseFile opens the file.
    std::ofstream(path) << c.content;
    auto parser = CCommandParser::ParseFile(path.string());
    if (c.current == nullptr) {
      EXPECT_FALSE(parser);
      continue;
    }
    ASSERT_TRUE(parser);
    EXPECT_STREQ(parser->GetCurrentNode().name(), c.current);
    EXPECT_EQ(parser->GetType(), c.type);
  }
  // A file that does not exist is expected to give an empty result, as a malformed one does.
  EXPECT_FALSE(CCommandParser::ParseFile((dir / "missing.xml").string()));
}

}  // namespace
