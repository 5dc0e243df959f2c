// Backup and restore through the dialogs against the real service program (`pvx_serv run`).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Common/RunTimeException.h"
#include "gui/core/ConfigBackup.h"
#include "gui/core/ConnManager.h"
#include "platform/Paths.h"
#include "support/ChildProcess.h"
#include "support/RecordingDialogs.h"
#include "support/TempFolder.h"

namespace TestPeers {
uint16_t UnusedPort();
}

namespace PvxTest {
namespace {

// Each test starts the real service binary with its log in a temp folder and connects a
// CConnManager to the service's control pipe. It then drives backup and restore through
// RecordingDialogs, whose queued answers play the user's part.
struct BackupRestoreServiceTest : ::testing::Test {
  TempFolder temp;
  std::unique_ptr<TestPeers::ChildProcess> service;
  std::unique_ptr<CConnManager> manager;
  TestSupport::RecordingDialogs dialogs;
  TestSupport::ScopedDialogs scoped{dialogs};

  void SetUp() override {
    temp.UseForLocations();
    // The variable is set before the child starts, so the child inherits it; the third argument 1
    // overwrites any value left by an earlier test.
    setenv("PVX_MIRROR_PORT", std::to_string(TestPeers::UnusedPort()).c_str(), 1);
    service = std::make_unique<TestPeers::ChildProcess>(
        std::vector<std::string>{std::string(PVX_BIN_DIR) + "/pvx_serv", "run"}, temp / "service.log");
    ASSERT_TRUE(service->Started());
    CConnManager::Options options;
    options.pipePath = Platform::ControlPipePath();
    options.ttyClassDir = temp / "no-sysfs";
    options.startWorker = false;
    manager = std::make_unique<CConnManager>(options);
    // ConnectPipe fails at once while the service is still coming up. The loop retries for up to
    // 20 s and stops early if the service process has exited.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each failed attempt returns at once while the service is still starting.
    while (!manager->ConnectPipe() && std::chrono::steady_clock::now() < deadline && service->Running()) {
    }
    // On failure the service's log is printed to show why the link never came up.
    ASSERT_TRUE(manager->IsLinkUp()) << TestPeers::ReadFile(temp / "service.log");
  }
  void TearDown() override {
    // Teardown runs in reverse order of creation: the manager that talks to the service goes
    // before the service process.
    manager.reset();
    service.reset();
    // Removing the variable keeps later tests in this process from inheriting it.
    unsetenv("PVX_MIRROR_PORT");
  }

  // The service's connections, sorted by name (the order of creation is not part of equality).
  Gui::BackupList List() {
    Gui::BackupList list = manager->RequestList("GETLIST");
    // Only names are compared; the names in these tests are distinct, so the sorted order is fully
    // determined.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second.name < b.second.name; });
    return list;
  }
  void Add(EConnectionType kind, const CConnectionSettings& s) {
    try {
      // Failures come back as CRunTimeException. They become a non-fatal failure that includes the
      // service log, so the remaining connections are still added.
      manager->AddConnection(CConnManager::CreateConnection(s, s.name, kind), true);
    } catch (const CRunTimeException& e) {
      ADD_FAILURE() << s.name << ": " << e.what() << " " << e.wideMessage << "\n" << TestPeers::ReadFile(temp / "service.log");
    }
  }
  std::string Backup(const std::string& name) {
    // The file dialog is answered with a path that has no extension. The test expects ".xml" to be
    // appended, so "pvx_config" is saved as "pvx_config.xml".
    dialogs.fileAnswers = {temp / name};
    Gui::BackupAllSettings(*manager);
    return temp / (name + ".xml");
  }
  void Restore(std::vector<Gui::BoxAnswer> answers, std::vector<std::optional<std::string>> files) {
    // Recorded boxes are cleared first so that front() and back() refer only to this restore.
    // Answers go to message boxes in order, files go to file dialogs, and std::nullopt stands for
    // Cancel.
    dialogs.boxes.clear();
    dialogs.answers.assign(answers.begin(), answers.end());
    dialogs.fileAnswers.assign(files.begin(), files.end());
    Gui::RestoreSettings(*manager);
  }
};

TEST_F(BackupRestoreServiceTest, BackupThenRestoreGivesTheSameConnections) {
  // Raw servers: the kinds every build of the service runs.
  for (int i = 0; i < 3; ++i) {
    CConnectionSettings s;
    // Two of the names mix XML-special characters with bytes outside ASCII. The baud rates come
    // out as 19200, 38400 and 57600.
    s.name = i == 0 ? "Server COM3" : "Server <" + std::to_string(i) + "> & \xC3\xA9t\xC3\xA9";
    s.comPort = "COM" + std::to_string(3 + i);
    s.localPort = TestPeers::UnusedPort();
    s.baudRate = 19200 * (i + 1);
    s.maxConnections = 2 + i;
    s.keepAlive = i == 1;
    s.inactivityBreak = i == 2;
    Add(EConnectionType::Server, s);
  }
  const Gui::BackupList before = List();
  ASSERT_EQ(before.size(), 3u);

  const std::string file = Backup("pvx_config");
  ASSERT_TRUE(std::filesystem::exists(file)) << "the chosen name gets the default extension";
  // As a restore confirms its count, the backup confirms what it saved and where.
  ASSERT_FALSE(dialogs.boxes.empty());
  EXPECT_EQ(dialogs.boxes.back().text, "3 connections were saved to the backup.\n" + file);
  EXPECT_EQ(dialogs.boxes.back().icon, Gui::BoxIcon::Information);
  // Masking with perms::all ignores any other bits, and the file must be readable and writable by
  // its owner only.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "the file holds passwords";
  // The written file must parse back into all three connections.
  EXPECT_EQ(Gui::PlanImport(TestPeers::ReadFile(file)).connections.size(), 3u);

  // Change the service: one connection gone, another one added.
  manager->RefreshList();
  CConnectionSettings extra;
  extra.name = "extra";
  extra.comPort = "COM9";
  extra.localPort = TestPeers::UnusedPort();
  Add(EConnectionType::Server, extra);
  for (const auto& entry : manager->GetConnections()) {
    if (entry.connection->GetName() == "Server COM3") manager->DeleteConnection(entry.id);
  }
  // The list must differ at this point; otherwise the equality check after the restore would prove
  // nothing.
  ASSERT_NE(List(), before);

  // Yes accepts the warning that all connections will be removed, the file dialog picks the
  // backup, and Ok closes the final report.
  Restore({Gui::kAnswerYes, Gui::kAnswerOk}, {file});
  EXPECT_EQ(List(), before);
  ASSERT_FALSE(dialogs.boxes.empty());
  EXPECT_EQ(dialogs.boxes.front().text,
            "Warning: importing the configuration will remove all existing connections. Do you want to proceed? ");
  EXPECT_EQ(dialogs.boxes.front().defaultButton, Gui::BoxDefault::Second);
  EXPECT_EQ(dialogs.boxes.back().text, "3 of 3 connections were restored.");
}

TEST_F(BackupRestoreServiceTest, NothingChangesUnlessThereIsSomethingToRestore) {
  CConnectionSettings s;
  s.name = "keep me";
  s.comPort = "COM2";
  s.localPort = TestPeers::UnusedPort();
  Add(EConnectionType::Server, s);
  const Gui::BackupList before = List();
  // WriteFile returns the path it wrote, which the cases then use as the expected file name in the
  // messages.
  const std::string notXml = TestPeers::WriteFile(temp / "not.xml", "not a backup");
  const std::string empty = TestPeers::WriteFile(temp / "empty.xml", "");

  struct Case {
    const char* what;
    std::vector<Gui::BoxAnswer> answers;
    std::vector<std::optional<std::string>> files;
    std::string lastBox;  // "" when the warning is the only box
  };
  const std::vector<Case> cases = {
      {"No to the warning", {Gui::kAnswerNo}, {}, ""},
      {"Cancel in the file dialog", {Gui::kAnswerYes}, {std::nullopt}, ""},
      {"a file that cannot be opened", {Gui::kAnswerYes, Gui::kAnswerOk}, {temp / "missing.xml"},
       "File could not be opened 2\n" + (temp / "missing.xml") + ": No such file or directory"},
      {"a file that is not XML", {Gui::kAnswerYes, Gui::kAnswerOk}, {notXml},
       "The file is not a configuration backup: nothing was changed.\n" + notXml},
      {"an empty backup", {Gui::kAnswerYes, Gui::kAnswerOk}, {empty},
       "The file holds no connections to restore: nothing was changed.\n" + empty},
  };
  // Every case must leave the service's list unchanged. An empty lastBox means the warning was the
  // only box, so back() must equal front().
  for (const Case& c : cases) {
    Restore(c.answers, c.files);
    EXPECT_EQ(List(), before) << c.what;
    ASSERT_FALSE(dialogs.boxes.empty()) << c.what;
    EXPECT_EQ(dialogs.boxes.back().text, c.lastBox.empty() ? dialogs.boxes.front().text : c.lastBox) << c.what;
  }
}

// The second entry reuses the first one's name, so the service refuses it. The restore must still
// add the third entry, report 2 of 3 with a Warning icon, and name the failed entry after the
// count.
TEST_F(BackupRestoreServiceTest, ARestoreGoesOnPastARefusedEntryAndSaysWhichFailed) {
  const uint16_t port = TestPeers::UnusedPort();
  CConnectionSettings first;
  first.name = "first";
  first.comPort = "COM2";
  first.localPort = port;
  CConnectionSettings twin = first;  // the same name: the service refuses it
  twin.localPort = TestPeers::UnusedPort();
  CConnectionSettings third;
  third.name = "third";
  third.comPort = "COM3";
  third.localPort = TestPeers::UnusedPort();
  // The file is written directly from EncodeBackup because the service would never hold the
  // duplicate, so a backup of the service could not contain it.
  const auto text = Gui::EncodeBackup(
      {{EConnectionType::Server, first}, {EConnectionType::Server, twin}, {EConnectionType::Server, third}});
  ASSERT_TRUE(text);
  const std::string file = TestPeers::WriteFile(temp / "dup.xml", *text);

  Restore({Gui::kAnswerYes, Gui::kAnswerOk}, {file});
  const Gui::BackupList after = List();
  // List() sorts by name, so "first" comes before "third".
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].second.name, "first");
  EXPECT_EQ(after[1].second.name, "third");
  ASSERT_FALSE(dialogs.boxes.empty());
  // rfind at position 0 matches only at the start, so this checks a prefix; the service's reason
  // after "first: " is not pinned.
  EXPECT_EQ(dialogs.boxes.back().text.rfind("2 of 3 connections were restored.\nfirst: ", 0), 0u)
      << dialogs.boxes.back().text;
  EXPECT_EQ(dialogs.boxes.back().icon, Gui::BoxIcon::Warning);
}

}  // namespace
}  // namespace PvxTest
