// Our messages read back by parsers that are not ours: python's ElementTree and xmllint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "support/TempFolder.h"
#include "platform/Utf.h"

namespace {

// A random text of characters XML allows, weighted towards the ones that need escapes.
std::string RandomText(std::mt19937& rng) {
  // Case 0 below draws from this table, so about a quarter of the characters come from it.
  static const char32_t kSpecial[] = {'&', '<', '>', '"', '\'', '\t', '\n', '\r', ' ', ';', '#',
                                      0x7F, 0x80, 0xA0, 0xFC, 0x20AC, 0xD7FF, 0xE000, 0xFFFD,
                                      0x10000, 0x1F600, 0x10FFFF};
  // Zero is a possible length, so empty names, values and texts are also tested.
  std::uniform_int_distribution<int> length(0, 24);
  // Choices 0 and 1 give the table and any non-ASCII code point; 2 and 3 both give printable
  // ASCII, so half the characters are plain ASCII.
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<size_t> special(0, std::size(kSpecial) - 1);
  std::uniform_int_distribution<uint32_t> ascii(0x20, 0x7E);
  std::uniform_int_distribution<uint32_t> any(0x80, 0x10FFFF);
  std::string out;
  for (int i = length(rng); i > 0; --i) {
    char32_t cp;
    switch (pick(rng)) {
      case 0: cp = kSpecial[special(rng)]; break;
      case 1: {
        // Redraws until the code point is neither a surrogate (D800 to DFFF) nor U+FFFE or U+FFFF,
        // none of which XML 1.0 allows.
        do {
          cp = any(rng);
        } while ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF);
        break;
      }
      default: cp = ascii(rng);
    }
    Platform::AppendUtf8(out, cp);
  }
  return out;
}

TEST(IndependentParser, ReadsRandomTextsBackUnchanged) {
  const PvxTest::TempFolder folder;
  const std::filesystem::path dir = folder.path();
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(20261213);
  for (int round = 0; round < 2; ++round) {
    auto builder = Common::CCommandBuilder::Create("SETOPTION");
    nlohmann::json expected = {{"options", nlohmann::json::array()},
                               {"texts", nlohmann::json::array()}};
    for (int i = 0; i < 400; ++i) {
      const std::string name = RandomText(rng);
      const std::string value = RandomText(rng);
      const std::string text = RandomText(rng);
      // AddOption takes the value before the name, while the JSON pair keeps the name first.
      ASSERT_TRUE(builder->AddOption(value, name));
      ASSERT_TRUE(builder->AddElement(text, "text"));
      expected["options"].push_back({name, value});
      expected["texts"].push_back(text);
    }
    const std::string& message = builder->GetText();
    for (unsigned char ch : message) {
      // Only tab, line feed and printable ASCII may appear, so every other character, carriage
      // return included, must have been written as a character reference.
      ASSERT_TRUE(ch == '\n' || ch == '\t' || (ch >= 0x20 && ch < 0x7F)) << "pure ASCII";
    }
    const auto xml = dir / "message.xml";
    const auto json = dir / "expected.json";
    std::ofstream(xml, std::ios::binary) << message;
    std::ofstream(json, std::ios::binary) << expected.dump();

    const std::string script = std::string(PVX_SOURCE_DIR) + "/tests/Common/read_message.py";
    // std::system returns 0 only when the script exits with status 0.
    EXPECT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + xml.string() + "' '" +
                           json.string() + "'").c_str()),
              0);
    EXPECT_EQ(std::system(("xmllint --noout '" + xml.string() + "'").c_str()), 0);

    // Our own parser agrees too.
    auto parser = Common::CCommandParser::Parse(message);
    ASSERT_TRUE(parser);
    size_t i = 0;
    // Walks the text children in document order, and i indexes the expected texts in the same
    // order they were added.
    for (pugi::xml_node t = parser->GetCurrentNode().child("text"); t;
         t = t.next_sibling("text"), ++i) {
      ASSERT_EQ(t.child_value(), expected["texts"][i].get<std::string>());
    }
  }
}

}  // namespace
