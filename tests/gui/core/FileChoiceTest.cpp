// The file dialog's C++ side: the folder listing the shell browses with, the file types it
// offers, and the choice with its default extension and overwrite question.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui/core/FileChoice.h"
#include "gui/core/ShellDialogs.h"
#include "support/RecordingDialogs.h"
#include "support/TempFolder.h"

namespace PvxTest {
namespace {

using Gui::CShellDialogs;
using Gui::Json;
namespace fs = std::filesystem;

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// What a user of a chooser sees: folders (links to folders too) and regular files, never hidden
// names, device nodes, fifos, or names that are not text (which JSON could not carry at all).
TEST(FileDialogListing, ShowsFoldersAndFilesAUserCanPickAndNothingElse) {
  TempFolder temp;
  fs::create_directory(temp / "sub");
  fs::create_directory_symlink(temp / "sub", temp / "link");
  Touch(temp / "b.list");
  Touch(temp / "A.txt");
  Touch(temp / ".hidden");
  Touch(temp / "bad\xff.list");
  ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
  fs::create_symlink(temp / "missing", temp / "dangling");

  const Json expected = Json::parse(
      R"j([{"name":"link","dir":true},{"name":"sub","dir":true},{"name":"A.txt","dir":false},{"name":"b.list","dir":false}])j");
  // The listing is of the folder the text lies in: a folder with its '/', or a file name in it.
  for (const std::string& asked : {temp / "", temp / "b.list", temp / "not-yet-there.list"}) {
    const Json listed = CShellDialogs::ListFolder(asked);
    EXPECT_EQ(listed, expected) << asked;
    EXPECT_NO_THROW((void)listed.dump()) << asked;
  }
}

TEST(FileDialogListing, RefusesWhatItCannotBoundOrPlace) {
  TempFolder temp;
  const struct {
    const char* what;
    std::string asked;
  } cases[] = {
      {"relative", "sub/"},
      {"no folder at all", "name.list"},
      {"empty", ""},
      {"over-long", "/" + std::string(CShellDialogs::kMaxListedPath, 'a') + "/"},
      {"missing folder", temp / "missing/"},
      {"a file taken as a folder", temp / "f/"},
  };
  Touch(temp / "f");
  for (const auto& c : cases) EXPECT_EQ(CShellDialogs::ListFolder(c.asked), Json::array()) << c.what;

  // A huge folder lists a bounded number of entries.
  fs::create_directory(temp / "many");
  for (size_t i = 0; i < CShellDialogs::kMaxListed + 5; ++i) Touch(temp / ("many/" + std::to_string(i)));
  EXPECT_EQ(CShellDialogs::ListFolder(temp / "many/").size(), CShellDialogs::kMaxListed);
  // The root folder lists too.
  EXPECT_FALSE(CShellDialogs::ListFolder("/").empty());
}

TEST(FileDialogFilter, TheDialogsFilterTextsBecomeFileTypes) {
  const struct {
    const char* filter;
    const char* expected;
  } cases[] = {
      {"IP list (*.list)|*.list|All files|*.*||",
       R"j([{"label":"IP list (*.list)","patterns":["*.list"]},{"label":"All files","patterns":["*.*"]}])j"},
      {"PVX configurastion(*.xml)|*.xml|All Files (*.*)|*.*||",
       R"j([{"label":"PVX configurastion(*.xml)","patterns":["*.xml"]},{"label":"All Files (*.*)","patterns":["*.*"]}])j"},
      {"Texts|*.txt;*.log||", R"j([{"label":"Texts","patterns":["*.txt","*.log"]}])j"},
      {"", "[]"},
      {"Label without patterns", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(CShellDialogs::FilterList(c.filter), Json::parse(c.expected)) << c.filter;
}

struct ChooseFileTest : ::testing::Test {
  TempFolder temp;
  TestSupport::RecordingDialogs dialogs;
  TestSupport::ScopedDialogs scoped{dialogs};
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  void SetUp() override { ::setenv("HOME", temp.path().c_str(), 1); }
  void TearDown() override { ::setenv("HOME", oldHome.c_str(), 1); }
};

// The dialog opens in the home folder with the suggested name and the caller's file types; a name
// typed without an extension gets the default one; replacing a file needs a Yes.
TEST_F(ChooseFileTest, SuggestsInHomeAddsTheExtensionAndAsksBeforeReplacing) {
  const std::string filter = "IP list (*.list)|*.list|All files|*.*||";
  Touch(temp / "old.list");
  Touch(temp / "hosts");
  const struct {
    const char* what;
    Gui::FileDialogMode mode;
    std::string typed;
    std::vector<Gui::BoxAnswer> answers;
    std::optional<std::string> result;
    size_t questions;
  } cases[] = {
      {"new name gets the extension", Gui::FileDialogMode::Save, temp / "new", {}, temp / "new.list", 0},
      {"existing file, No", Gui::FileDialogMode::Save, temp / "old", {Gui::kAnswerNo}, std::nullopt, 1},
      {"existing file, Yes", Gui::FileDialogMode::Save, temp / "old.list", {Gui::kAnswerYes}, temp / "old.list", 1},
      {"opening asks nothing", Gui::FileDialogMode::Open, temp / "old.list", {}, temp / "old.list", 0},
      {"opening a file named without extension", Gui::FileDialogMode::Open, temp / "hosts", {}, temp / "hosts", 0},
      {"opening a name without extension that is not there", Gui::FileDialogMode::Open, temp / "lab", {}, temp / "lab.list", 0},
      {"cancelled", Gui::FileDialogMode::Save, "", {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    dialogs.boxes.clear();
    dialogs.files.clear();
    dialogs.answers.assign(c.answers.begin(), c.answers.end());
    dialogs.fileAnswers = {c.typed.empty() ? std::nullopt : std::optional<std::string>(c.typed)};
    EXPECT_EQ(Gui::ChooseFile("Save list", c.mode, "pvx_ip_list.list", "list", filter), c.result) << c.what;
    ASSERT_EQ(dialogs.files.size(), 1u) << c.what;
    EXPECT_EQ(dialogs.files[0].path, temp.path() + "/pvx_ip_list.list") << c.what;
    EXPECT_EQ(dialogs.files[0].filter, filter) << c.what;
    ASSERT_EQ(dialogs.boxes.size(), c.questions) << c.what;
    if (c.questions != 0) {
      EXPECT_NE(dialogs.boxes[0].text.find("already exists"), std::string::npos) << c.what;
      EXPECT_EQ(dialogs.boxes[0].defaultButton, Gui::BoxDefault::Second) << c.what;
    }
  }
  // Without a suggested name the dialog opens on the home folder itself.
  dialogs.files.clear();
  Gui::ChooseFile("Load list", Gui::FileDialogMode::Open, "", "list", filter);
  ASSERT_EQ(dialogs.files.size(), 1u);
  EXPECT_EQ(dialogs.files[0].path, temp.path() + "/");
}

}  // namespace
}  // namespace PvxTest
