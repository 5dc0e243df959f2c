// The application's pieces: version texts, the Chromium check, the single instance, the arguments,
// and the updater binding with the stand-in library.
#include <gtest/gtest.h>

#include <cerrno>

#include "gui/frame/App.h"
#include "gui/core/ChromiumCheck.h"
#include "gui/core/Updater.h"
#include "gui/core/VersionTexts.h"
#include "platform/SharedLibrary.h"
#include "support/RecordingDialogs.h"
#include "support/TempFolder.h"

namespace {

using namespace Gui;

TEST(VersionTexts, FileAndProductVersions) {
  const struct {
    const char* raw;
    const char* file;
    const char* product;
  } cases[] = {{"7, 0, 1, 23", "7.0.1.23", "7.0"}, {"7.0.1.23", "7.0.1.23", "7.0"}, {"7", "7", "7"}, {"", "", ""}};
  for (const auto& c : cases) {
    // Streaming c.raw names the failing input, since every case reports from this one line.
    EXPECT_EQ(FileVersionOf(c.raw), c.file) << c.raw;
    EXPECT_EQ(ProductVersionOf(c.raw), c.product) << c.raw;
  }
  EXPECT_EQ(VersionLine("7.0", "7.0.1.23"), "Version: 7.0 (Build: 7.0.1.23)");
  // Empty parts still keep the fixed words around them, so the result has two spaces after the
  // colon and "()" holds only "Build: ".
  EXPECT_EQ(VersionLine("", ""), "Version:  (Build: )");
  // The caption is compared with GetProductVersion rather than a fixed text, so the test holds for
  // any build version; the next line keeps an empty version from making the comparison pass
  // trivially.
  EXPECT_EQ(Caption(), "Pontivar " + GetProductVersion());
  EXPECT_FALSE(GetProductVersion().empty());
}

// The cases cover a plain version line, a shell error line printed before the version line, 102
// passing while 101 fails, a word before "Chromium" that still parses, and outputs with no
// readable version, which pass so an unknown browser is never refused.
TEST(ChromiumCheck, OldVersionsFailAndUnknownOnesPass) {
  const struct {
    const char* output;
    std::optional<int> major;
    bool ok;
  } cases[] = {
      {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n", 156, true},
      {"/usr/bin/chromium: 9: [: 25274527744: unexpected operator\nChromium 102.0.1.2 built on Debian\n", 102, true},
      {"Chromium 101.0.4951.64 snap\n", 101, false},
      {"Google Chromium 90.1.2.3\n", 90, false},
      {"", std::nullopt, true},
      {"some other program 200.1\n", std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChromiumMajorVersion(c.output), c.major) << c.output;
    EXPECT_EQ(ChromiumVersionOk(c.output), c.ok) << c.output;
  }
  // A browser path that cannot be run passes the check, like output with no version in it.
  EXPECT_TRUE(CheckChromium("/nonexistent/chromium"));
}

// The shell's page-area size: two whole numbers or nothing (never a half-read 0).
TEST(LayoutSize, TwoWholeNumbersOrNothing) {
  // Zero and negative numbers are accepted, so only the form is checked; a missing half, stray
  // characters on either side, a decimal, a third number or 99999999999 (too large for a 32-bit
  // int) all give nullopt.
  const struct {
    const char* text;
    std::optional<std::pair<int, int>> size;
  } cases[] = {
      {"1200,800", std::make_pair(1200, 800)},
      {"0,0", std::make_pair(0, 0)},
      {"-3,7", std::make_pair(-3, 7)},
      {"1200", std::nullopt},
      {"1200,", std::nullopt},
      {",800", std::nullopt},
      {"12x0,800", std::nullopt},
      {"1200,800px", std::nullopt},
      {" 1200,800", std::nullopt},
      {"1200.5,800", std::nullopt},
      {"1200,800,4", std::nullopt},
      {"99999999999,800", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLayoutSize(c.text), c.size) << c.text;
}

TEST(SingleInstance, ASecondInstanceIsRefusedUnlessIgnored) {
  PvxTest::TempFolder temp;
  const std::string path = temp / "run/pontivar.lock";
  // Each lock object stands for one instance; first keeps holding the lock for the whole test,
  // which is what makes second fail.
  Platform::CInstanceLock first, second, third;
  std::string message;
  ASSERT_TRUE(CpvxApp::CheckSingleInstance(first, path, false, message));
  EXPECT_TRUE(message.empty());
  EXPECT_FALSE(CpvxApp::CheckSingleInstance(second, path, false, message));
  EXPECT_EQ(message, kAnotherInstanceText);
  message.clear();
  // With the ignore flag the check succeeds and leaves the message empty even though first still
  // holds the lock.
  EXPECT_TRUE(CpvxApp::CheckSingleInstance(third, path, true, message));
  EXPECT_TRUE(message.empty());
  // A lock that cannot be made at all: the text names the error; the ignore flag still runs.
  Platform::CInstanceLock fourth;
  // The lock file itself is used as a parent folder, so no lock can be made here; only the
  // message's prefix is compared because the error details after it vary.
  const std::string bad = temp / "run/pontivar.lock/inside";
  EXPECT_FALSE(CpvxApp::CheckSingleInstance(fourth, bad, false, message));
  EXPECT_TRUE(message.starts_with(std::string(kAnotherInstanceText) + " Last error ")) << message;
}

TEST(Arguments, OnlyTheKnownSwitchesExactly) {
  std::string error;
  // A slash switch and a double-dash switch are accepted together in one call.
  const auto both = CpvxApp::ParseArguments({"/ignore-instance", "--no-browser"}, error);
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->ignoreInstance);
  EXPECT_TRUE(both->noBrowser);
  // The updater path is filled even though no argument names it; only its ending is checked,
  // leaving the folder part open.
  EXPECT_TRUE(both->updaterPath.ends_with("/libfreshgrade.so"));
  // Matching is case-sensitive: the upper-case spelling is refused and the error text quotes the
  // argument.
  EXPECT_FALSE(CpvxApp::ParseArguments({"/IGNORE-INSTANCE"}, error));
  EXPECT_NE(error.find("/IGNORE-INSTANCE"), std::string::npos);
}

// The stand-in libraries in the build folder.
std::string FakeLibrary(const std::string& variant) {
  // Each variant is a separately built library under the build folder, told apart only by the
  // suffix after the fixed prefix.
  return std::string(PVX_BIN_DIR) + "/updater/libpvx_fake_updater_" + variant + ".so";
}

// The same library is loaded twice: through CFreshgrader::Bind as the program loads it, and
// through control to reach its test exports, which set its behaviour and return the log of calls
// made into it.
struct Updater : ::testing::Test {
  TestSupport::RecordingDialogs dialogs;
  TestSupport::ScopedDialogs scoped{dialogs};
  Platform::SharedLibrary control;  // the same library, for its test exports
  // set takes the init result and the outcome; calls returns the recorded call log.
  void (*set)(int, const char*) = nullptr;
  const char* (*calls)() = nullptr;

  // set runs after binding and before any check, so the init result and outcome apply to the next
  // CheckForUpdates; the test relies on both handles reaching the same loaded copy.
  std::shared_ptr<CFreshgrader> Bind(const std::string& variant, int init, const char* outcome) {
    auto bound = CFreshgrader::Bind(FakeLibrary(variant));
    EXPECT_TRUE(control.Open(FakeLibrary(variant)).ok());
    set = reinterpret_cast<void (*)(int, const char*)>(control.Symbol("FakeUpdater_Set"));
    calls = reinterpret_cast<const char* (*)()>(control.Symbol("FakeUpdater_Calls"));
    set(init, outcome);
    return bound;
  }
};

TEST_F(Updater, BindingNeedsAnAbsoluteCompleteLibrary) {
  EXPECT_EQ(CFreshgrader::Bind("/nonexistent/libfreshgrade.so"), nullptr);
  EXPECT_EQ(CFreshgrader::Bind("libpvx_fake_updater_full.so"), nullptr);  // a bare name is never searched
  EXPECT_EQ(CFreshgrader::Bind(FakeLibrary("no_parent")), nullptr);
  // This variant binds but reports no no-updates callback, so a library without that export is
  // still usable, whereas no_parent is refused outright.
  auto optional = CFreshgrader::Bind(FakeLibrary("no_noupdates"));
  ASSERT_NE(optional, nullptr);
  EXPECT_FALSE(optional->HasNoUpdatesCallback());
  ASSERT_NE(CFreshgrader::Bind(FakeLibrary("full")), nullptr);
  std::shared_ptr<CFreshgrader> none;
  // With no updater bound, an interactive check still returns true.
  EXPECT_TRUE(CheckForUpdates(none, true, {}));
}

// Interactive checks register the callbacks with 1 and add ClearSkipped, and only they show the
// no-updates or error box; Check runs only when init returns 0; init -1 returns true but clears
// the caller's pointer, init 1 returns false and keeps it, init 5 returns true.
TEST_F(Updater, TheCheckFollowsTheInitResult) {
  const struct {
    const char* variant;
    int init;
    const char* outcome;
    bool interactive;
    bool result;
    bool kept;
    const char* calls;
    std::vector<std::string> boxes;
  } cases[] = {
      {"full", 0, "none", true, true, true,
       "Name(Pontivar) OnError(1) OnClose(1) OnNoUpdates(1) Init(url,VER) OnAvailable ClearSkipped Check",
       {kNoUpdatesText}},
      {"full", 0, "none", false, true, true, "Name(Pontivar) OnError(0) OnClose(0) OnNoUpdates(0) Init(url,VER) OnAvailable Check", {}},
      {"full", 0, "error", true, true, true,
       "Name(Pontivar) OnError(1) OnClose(1) OnNoUpdates(1) Init(url,VER) OnAvailable ClearSkipped Check",
       {kUpdateErrorText}},
      {"full", 0, "error", false, true, true, "Name(Pontivar) OnError(0) OnClose(0) OnNoUpdates(0) Init(url,VER) OnAvailable Check", {}},
      {"no_noupdates", 0, "none", true, true, true, "Name(Pontivar) OnError(1) OnClose(1) Init(url,VER) OnAvailable ClearSkipped Check", {}},
      {"full", -1, "none", true, true, false, "Name(Pontivar) OnError(1) OnClose(1) OnNoUpdates(1) Init(url,VER)", {}},
      {"full", 1, "none", false, false, true, "Name(Pontivar) OnError(0) OnClose(0) OnNoUpdates(0) Init(url,VER)", {}},
      {"full", 5, "none", false, true, true, "Name(Pontivar) OnError(0) OnClose(0) OnNoUpdates(0) Init(url,VER)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " " + std::to_string(c.init) + " " + c.outcome);
    // The fixture's dialogs persist across the loop, so each case starts from an empty list.
    dialogs.boxes.clear();
    auto updater = Bind(c.variant, c.init, c.outcome);
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(CheckForUpdates(updater, c.interactive, {}), c.result);
    EXPECT_EQ(updater != nullptr, c.kept);
    std::string expected = c.calls;
    // The log records the version passed to Init, so the VER token is swapped for the build's file
    // version before comparing.
    expected.replace(expected.find("VER"), 3, GetFileVersionText());
    EXPECT_EQ(calls(), expected);
    std::vector<std::string> boxes;
    for (const auto& b : dialogs.boxes) boxes.push_back(b.text);
    EXPECT_EQ(boxes, c.boxes);
    // The control handle is released before the next case opens a library again.
    control.Close();
  }
}

// The close outcome runs the on-close callback once inside the check; the log must then end with
// exactly one Close after Check, so the second Close call adds nothing ("Check Close Close" would
// not end with "Check Close").
TEST_F(Updater, TheCloseRequestEndsTheProgramAndCloseIsCalledOnce) {
  auto updater = Bind("full", 0, "close");
  int closed = 0;
  EXPECT_TRUE(CheckForUpdates(updater, true, [&] { ++closed; }));
  EXPECT_EQ(closed, 1);
  updater->Close();
  updater->Close();
  EXPECT_TRUE(std::string(calls()).ends_with("Check Close"));
}

}  // namespace
