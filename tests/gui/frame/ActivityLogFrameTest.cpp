// The activity-log panel over the fake document of its real page: batching, Autoscroll, loading the
// service's current run, Save As and Clear log.
#include <gtest/gtest.h>
#include <chrono>
#include <clocale>
#include <regex>

#include <string>
#include <thread>
#include <vector>

#include "Common/DateText.h"
#include "Common/Log.h"
#include "gui/core/ActivityLog.h"
#include "gui/frame/ActivityLogFrame.h"
#include "gui/core/ConnManager.h"
#include "gui/core/UiLoop.h"
#include "platform/TextFile.h"
#include "support/ChildProcess.h"
#include "support/FakeDocument.h"
#include "support/RecordingDialogs.h"
#include "support/TempFolder.h"

namespace PvxTest {
namespace {

using Json = Gui::Json;

// The store holds up to 100000 lines. The fake document loads the real log.html page, and SetUp
// defines the panel's logAppend, logClear and logState calls so the test can record each call the
// frame makes.
struct ActivityLogFrameTest : ::testing::Test {
  TempFolder temp;
  Gui::CActivityLog store{100000};
  Gui::UiLoop loop;
  std::unique_ptr<CConnManager> manager;
  std::unique_ptr<Gui::FakeDocument> panel;
  std::unique_ptr<Gui::CActivityLogFrame> frame;
  TestSupport::RecordingDialogs dialogs;
  TestSupport::ScopedDialogs scoped{dialogs};

  struct Append {
    std::vector<std::string> lines;
    std::string follow;
  };
  std::vector<Append> appends;
  int clears = 0;
  Json state;

  void SetUp() override {
    CConnManager::Options options;
    // These paths do not exist in the temp folder, so the manager finds neither a service nor
    // serial ports.
    options.pipePath = temp / "no-control-socket";
    options.ttyClassDir = temp / "no-sysfs";
    options.startWorker = false;
    manager = std::make_unique<CConnManager>(options);
    panel = std::make_unique<Gui::FakeDocument>("http://127.0.0.1:1/log.html",
                                                TestPeers::ReadFile(std::string(PVX_SOURCE_DIR) + "/gui/res/log.html"));
    panel->Define("logAppend", [this](const std::vector<std::string>& args) -> Json {
      // logAppend receives two arguments: a JSON array of lines and the follow flag as text,
      // either "true" or "false".
      appends.push_back({Json::parse(args.at(0)).get<std::vector<std::string>>(), args.at(1)});
      return static_cast<int>(appends.size());
    });
    panel->Define("logClear", [this](const std::vector<std::string>&) -> Json { return ++clears; });
    panel->Define("logState", [this](const std::vector<std::string>& args) -> Json {
      state = Json::parse(args.at(0));
      return "true";
    });
  }
  void TearDown() override { frame.reset(); }

  void MakeFrame(std::string logFile = {}) {
    Gui::CActivityLogFrame::Options options;
    options.store = &store;
    options.readLogFileSetting = false;
    // An empty argument means temp/service.log, which a test may have written beforehand.
    options.logFile = logFile.empty() ? temp / "service.log" : logFile;
    options.logPipePath = temp / "no-log-pipe";
    frame = std::make_unique<Gui::CActivityLogFrame>(loop, *manager, options);
    frame->SetDocuments(panel.get(), nullptr);
  }
  // Panel events arrive as JSON objects with "ev" and "id".
  void Click(const std::string& id) { frame->HandleEvent(Json{{"ev", "click"}, {"id", id}}); }
  std::vector<size_t> BatchSizes() const {
    std::vector<size_t> sizes;
    for (const Append& a : appends) sizes.push_back(a.lines.size());
    return sizes;
  }
};

// While the panel is not live, a flush delivers nothing and keeps every line pending. Once it is
// live, each flush sends at most 1000 lines, so 2500 lines go out as 1000, 1000 and 500, and the
// fourth flush sends nothing.
TEST_F(ActivityLogFrameTest, ShowsManyLinesOverSeveralTicksAndKeepsThemWhileThePanelIsAway) {
  MakeFrame();
  for (int i = 0; i < 2500; ++i) store.Append("line " + std::to_string(i), false);

  panel->SetLive(false);
  frame->FlushPendingLines();
  EXPECT_TRUE(appends.empty());
  EXPECT_EQ(frame->Shown(), 0u) << "lines the panel could not take stay pending";

  panel->SetLive(true);
  for (int tick = 0; tick < 4; ++tick) frame->FlushPendingLines();
  EXPECT_EQ(BatchSizes(), (std::vector<size_t>{1000, 1000, 500}));
  EXPECT_EQ(appends[0].lines.front(), "line 0");
  EXPECT_EQ(appends[1].lines.front(), "line 1000");
  EXPECT_EQ(appends[2].lines.back(), "line 2499");

  // A reloaded document starts empty: everything is shown again from the first line held.
  appends.clear();
  // A "ready" event means the document was reloaded, so the frame sends everything again from the
  // oldest line it holds.
  frame->HandleEvent(Json{{"ev", "ready"}});
  ASSERT_FALSE(appends.empty());
  EXPECT_EQ(appends[0].lines.front(), "line 0");
}

// Each Autoscroll click toggles follow and pushes {"follow": false} or true to logState. Each
// append carries the flag in force at that moment: true for a, false for b, and true for c after
// the second click.
TEST_F(ActivityLogFrameTest, AutoscrollDecidesWhetherTheLastLineIsSelected) {
  MakeFrame();
  store.Append("a", false);
  frame->FlushPendingLines();
  Click(Gui::CActivityLogFrame::kAutoscrollId);
  EXPECT_FALSE(frame->Follow());
  EXPECT_EQ(state, (Json{{"follow", false}}));
  store.Append("b", false);
  frame->FlushPendingLines();
  Click(Gui::CActivityLogFrame::kAutoscrollId);
  store.Append("c", false);
  frame->FlushPendingLines();
  ASSERT_EQ(appends.size(), 3u);
  EXPECT_EQ(appends[0].follow, "true");
  EXPECT_EQ(appends[1].follow, "false");
  EXPECT_EQ(appends[2].follow, "true");
}

TEST_F(ActivityLogFrameTest, CreationLoadsTheServiceRunBeforeTheFrontEndsOwnLines) {
  const std::string dashes(36, '-');
  TestPeers::WriteFile(temp / "service.log", "d t  [0] " + dashes + "\r\nd t  [1] old\r\nd t  [2] " + dashes +
                                                 "\r\nd t  [3] current\r\n");
  MakeFrame();
  frame->Create();
  // A line from the pipe loses its counter the same way: "d t  [4] from the pipe" becomes "d t
  // from the pipe".
  frame->AddServiceLine("d t  [4] from the pipe");
  frame->FlushPendingLines();
  std::vector<std::string> shown;
  for (const Append& a : appends) shown.insert(shown.end(), a.lines.begin(), a.lines.end());
  // Create loads only the file's current run, the line after the last banner, ahead of the line
  // from the pipe.
  EXPECT_EQ(shown, (std::vector<std::string>{"d t   current", "d t   from the pipe"}));
  EXPECT_TRUE(frame->ReaderRunning());
  frame->Hide();
  EXPECT_TRUE(frame->ReaderRunning()) << "a hidden panel goes on following the pipe";
  frame->Show();
  EXPECT_TRUE(frame->ReaderRunning());
}

// The service keeps no line for a reader that is away, so the panel's reader must not be: what the
// service writes while the panel is hidden is there when it is shown again.
TEST_F(ActivityLogFrameTest, LinesTheServiceWritesWhileThePanelIsHiddenAreShownAfterwards) {
  // A real CLog serves the pipe, and the frame's reader retries and reads in 20 ms steps so it
  // connects quickly.
  CLog service{CLog::Config{"", 1}};
  const std::string pipe = temp / "PVX_PIPE_LOG";
  ASSERT_TRUE(service.StartPipe(pipe).ok());
  Gui::CActivityLogFrame::Options options;
  options.store = &store;
  options.readLogFileSetting = false;
  options.logFile = temp / "service.log";
  options.logPipePath = pipe;
  options.pipeRetry = std::chrono::milliseconds(20);
  options.pipeSlice = std::chrono::milliseconds(20);
  frame = std::make_unique<Gui::CActivityLogFrame>(loop, *manager, options);
  frame->SetDocuments(panel.get(), nullptr);
  frame->Show();
  // Bounded wait for a line written now to reach the store (the pipe keeps none for no reader).
  const auto arrives = [&](const std::string& text, bool repeat) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    service.Write(kLogEvents, text);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : store.Snapshot())
        if (line.ends_with("   " + text)) return true;
      if (repeat) service.Write(kLogEvents, text);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(arrives("probe", true)) << "the reader is connected";

  frame->Hide();
  // No repeat this time: the single write made while the panel is hidden must still reach the
  // store.
  ASSERT_TRUE(arrives("Connection \"a\" deleted while the panel was hidden", false));
  appends.clear();
  frame->Show();
  // Showing the panel and flushing must deliver the line that arrived while it was hidden.
  frame->FlushPendingLines();
  bool shown = false;
  for (const Append& a : appends)
    for (const std::string& line : a.lines) shown = shown || line.ends_with("while the panel was hidden");
  EXPECT_TRUE(shown);
  service.StopPipe();
}

// With no lines there is nothing to save, so no dialog opens. Later, the first answer cancels, and
// the second gives a path without an extension that is saved as export.txt, with each line ending
// in CR LF.
TEST_F(ActivityLogFrameTest, SaveAsWritesEveryLineWithCrLf) {
  MakeFrame();
  Click(Gui::CActivityLogFrame::kSaveAsId);
  EXPECT_TRUE(dialogs.files.empty()) << "nothing to save: no dialog";

  store.Append("first", false);
  store.Append("second \xE2\x82\xAC", false);
  dialogs.fileAnswers = {std::nullopt, temp / "export"};
  Click(Gui::CActivityLogFrame::kSaveAsId);  // cancelled
  Click(Gui::CActivityLogFrame::kSaveAsId);
  ASSERT_EQ(dialogs.files.size(), 2u);
  EXPECT_EQ(dialogs.files[0].mode, Gui::FileDialogMode::Save);
  // The dialog suggests a path containing log.txt.
  EXPECT_NE(dialogs.files[0].path.find("log.txt"), std::string::npos);
  EXPECT_EQ(TestPeers::ReadFile(temp / "export.txt"), "first\r\nsecond \xE2\x82\xAC\r\n");

  // An existing file is replaced only after Yes.
  store.Append("third", false);
  dialogs.fileAnswers = {temp / "export.txt"};
  // No to the overwrite question keeps the old file even though a third line now exists.
  dialogs.answers = {Gui::kAnswerNo};
  Click(Gui::CActivityLogFrame::kSaveAsId);
  EXPECT_EQ(TestPeers::ReadFile(temp / "export.txt"), "first\r\nsecond \xE2\x82\xAC\r\n");

  dialogs.fileAnswers = {temp / "no-such-folder/export.txt"};
  dialogs.boxes.clear();
  // A folder that does not exist produces a single error box with the system's error text after
  // the path.
  Click(Gui::CActivityLogFrame::kSaveAsId);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "File could not be opened 2\n" + (temp / "no-such-folder/export.txt") +
                                       ": No such file or directory");
}

// Clear log asks first. No leaves the store and the panel alone. Yes empties the store, calls
// logClear once, and truncates the service file without deleting it.
TEST_F(ActivityLogFrameTest, ClearLogAsksThenEmptiesTheViewAndTheServiceFile) {
  const std::string log = TestPeers::WriteFile(temp / "service.log", "d t  [1] line\r\n", 0644);
  MakeFrame();
  frame->Create();
  frame->FlushPendingLines();

  dialogs.answers = {Gui::kAnswerNo};
  Click(Gui::CActivityLogFrame::kClearId);
  EXPECT_EQ(store.Count(), 1u);
  EXPECT_EQ(clears, 0);
  EXPECT_EQ(dialogs.boxes.at(0).text, "Are you sure you want to clear the log?");
  EXPECT_EQ(dialogs.boxes.at(0).defaultButton, Gui::BoxDefault::Second);

  dialogs.answers = {Gui::kAnswerYes};
  Click(Gui::CActivityLogFrame::kClearId);
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(TestPeers::ReadFile(log), "");
  EXPECT_TRUE(Platform::FileExists(log)) << "the file stays for the service to go on writing";

  // New lines after a clear are shown; nothing cleared comes back.
  appends.clear();
  // After a clear only the new line is sent, so nothing that was cleared reaches the panel again.
  store.Append("after", false);
  frame->FlushPendingLines();
  ASSERT_EQ(appends.size(), 1u);
  EXPECT_EQ(appends[0].lines, std::vector<std::string>{"after"});
}

// The log file sits in a folder that does not exist. The clear's failure is reported as a line in
// the global CActivityLog instance, not in the fixture's store, so the test reads what was added
// after the click.
TEST_F(ActivityLogFrameTest, AClearThatCannotTouchTheFileSaysSo) {
  MakeFrame(temp / "missing/service.log");
  frame->Create();
  const size_t before = Gui::CActivityLog::GetInstance().End();
  dialogs.answers = {Gui::kAnswerYes};
  Click(Gui::CActivityLogFrame::kClearId);
  const auto reported = Gui::CActivityLog::GetInstance().Since(before, 10).lines;
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("The service log file was not cleared"), std::string::npos);
  EXPECT_FALSE(Platform::FileExists(temp / "missing/service.log")) << "a clear never creates the file";
}

// With room for 3 lines, appending 5 keeps "2", "3" and "4", and Since(0) starts at the first kept
// number, 2. Numbers continue after Clear, so the next Append returns 5, and Since(3) finds only
// "x".
TEST(ActivityLogStore, KeepsTheNewestLinesAndNumbersThemForLife) {
  Gui::CActivityLog store(3);
  for (int i = 0; i < 5; ++i) store.Append(std::to_string(i), false);
  EXPECT_EQ(store.Count(), 3u);
  const auto batch = store.Since(0, 10);
  EXPECT_EQ(batch.first, 2u) << "dropped lines are skipped";
  EXPECT_EQ(batch.lines, (std::vector<std::string>{"2", "3", "4"}));
  store.Clear();
  EXPECT_EQ(store.Append("x", false), 5u);
  EXPECT_EQ(store.Since(3, 10).lines, std::vector<std::string>{"x"});
}

// CR, LF and the line-separator character inside an entry become escape text, so one entry stays
// one line. Passing true adds a date stamp followed by two spaces. A backslash that is already
// there is left as it is.
TEST(ActivityLogStore, AnEntryHoldingLineBreaksStaysOneLine) {
  Gui::CActivityLog store;
  store.Append("port a\r\n01/01/2026 00:00:00  forged", false);
  store.Append("b\xE2\x80\xA8" "c", true);
  store.Append(R"(already \n escaped)", false);
  const auto lines = store.Snapshot();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"(port a\r\n01/01/2026 00:00:00  forged)");
  EXPECT_TRUE(lines[1].ends_with(R"(  b\u2028c)")) << lines[1];
  EXPECT_EQ(lines[2], R"(already \n escaped)");
}

// The front end's own lines carry the service log's stamp (day first, four-digit year), so one list
// never mixes two date forms; the process locale must not change it.
TEST(ActivityLogStore, StampsLinesTheWayTheServiceLogDoes) {
  Gui::CActivityLog store;
  for (const char* locale : {"C", "C.UTF-8"}) {
    std::setlocale(LC_ALL, locale);
    // The stamp has whole seconds only, so the check allows one second on each side, and the lower
    // bound is truncated to seconds.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    store.Append("pipe connected", true);
    const auto after = std::chrono::system_clock::now() + std::chrono::seconds(1);
    const std::string line = store.LinesFrom(store.Count() - 1).at(0);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(^(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)  pipe connected$)")))
        << locale << ": " << line;
    const auto when = TextToDate(m[1].str());
    ASSERT_TRUE(when.has_value()) << line;
    EXPECT_GE(*when, std::chrono::time_point_cast<std::chrono::seconds>(before)) << line;
    EXPECT_LE(*when, after) << line;
  }
  // The C locale is restored so that later tests do not run under the locale this test set.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace PvxTest
