// The backup file's bytes and the restore's import plan.
#include <gtest/gtest.h>

#include <string>

#include "Common/CommandBuilder.h"
#include "BackupFixtures.h"
#include "gui/core/ConfigBackup.h"
#include "support/ChildProcess.h"

namespace PvxTest {
namespace {

// The golden file lives in the source tree. GoldenConfiguration() with its default ports must
// encode to it byte for byte.
const std::string kGoldenPath = std::string(PVX_SOURCE_DIR) + "/tests/gui/core/backup/golden_backup.xml";

TEST(ConfigCodec, BackupBytesOfAGoldenConfiguration) {
  const auto bytes = Gui::EncodeBackup(GoldenConfiguration());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, TestPeers::ReadFile(kGoldenPath));
  EXPECT_EQ(bytes->find("s3cret"), std::string::npos) << "passwords are stored scrambled, as in every message";
  // An empty list encodes to an empty string, not to std::nullopt.
  EXPECT_EQ(Gui::EncodeBackup({}), std::string()) << "no connections: an empty file";

  CConnectionSettings bad;
  // A control character in a name makes EncodeBackup return std::nullopt instead of producing
  // bytes.
  bad.name = std::string("bell\x07");
  bad.comPort = "COM1";
  EXPECT_FALSE(Gui::EncodeBackup({{EConnectionType::Server, bad}})) << "text a message cannot carry";
}

TEST(ConfigCodec, TheGoldenFileRestoresTheSameConnections) {
  const Gui::ImportPlan plan = Gui::PlanImport(TestPeers::ReadFile(kGoldenPath));
  EXPECT_TRUE(plan.wellFormed);
  EXPECT_EQ(plan.skipped, 0u);
  EXPECT_EQ(plan.connections, GoldenConfiguration());
}

TEST(ConfigCodec, ImportPlanOfDamagedOrEditedFiles) {
  const std::string golden = TestPeers::ReadFile(kGoldenPath);
  // The golden file is split into its three "<proto>" messages so the cases can recombine and edit
  // them.
  const auto messages = [&] {
    std::vector<std::string> parts;
    // Each part runs from the end of the previous part through its closing tag; 8 is the length of
    // "</proto>".
    for (size_t at = 0, end; (end = golden.find("</proto>", at)) != std::string::npos; at = end + 8)
      parts.push_back(golden.substr(at, end + 8 - at));
    return parts;
  }();
  ASSERT_EQ(messages.size(), 3u);
  std::string update = messages[1];
  // 10 is the length of type="ADD"; turning it into UPDATE makes the planner skip that entry.
  update.replace(update.find("type=\"ADD\""), 10, "type=\"UPDATE\"");

  struct Case {
    const char* what;
    std::string text;
    bool wellFormed;
    std::vector<std::string> names;
    size_t skipped;
  };
  // wellFormed tells whether the text parsed and skipped counts messages that were ignored. Empty
  // or blank text is well formed with nothing in it, while a truncated file is not.
  const std::vector<Case> cases = {
      {"an UPDATE entry is skipped, the others imported", messages[0] + update + messages[2], true,
       {"Server COM3", "UDP COM5 \xC3\xA9t\xC3\xA9"}, 1},
      {"not XML", "this is not a backup", false, {}, 0},
      {"empty", "", true, {}, 0},
      {"blank", " \r\n\n", true, {}, 0},
      {"truncated", golden.substr(0, golden.size() / 2), false, {}, 0},
      {"read up to the first NUL", messages[0] + std::string(1, '\0') + "garbage <<<", true, {"Server COM3"}, 0},
      {"an ADD without a readable connection and a foreign element",
       "<proto version=\"6.0\"><operation type=\"ADD\"><connection><type>teleport</type><name>x</name>"
       "</connection></operation></proto><other/>" + messages[2],
       true, {"UDP COM5 \xC3\xA9t\xC3\xA9"}, 2},
      {"a reply instead of a request", Common::SuccessReplyText(), true, {}, 1},
  };
  // Only names are compared, in the order the plan lists them.
  for (const Case& c : cases) {
    const Gui::ImportPlan plan = Gui::PlanImport(c.text);
    EXPECT_EQ(plan.wellFormed, c.wellFormed) << c.what;
    std::vector<std::string> names;
    for (const auto& entry : plan.connections) names.push_back(entry.second.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(plan.skipped, c.skipped) << c.what;
  }
}

}  // namespace
}  // namespace PvxTest
