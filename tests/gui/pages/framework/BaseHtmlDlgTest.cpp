// The page base: refresh cycles and their task completions, document events, the bound
// connection and typed element access, on the fake document with the loop on the test thread.
#include <algorithm>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include "PageTestSupport.h"

namespace Gui {
namespace {

using Testing::RecordingPage;

// A task that does nothing; the test runs it on its own thread by hand, so the order of the
// completions is chosen by the test.
class NoopTask : public CUpdateHTMLTask {
 public:
  using CUpdateHTMLTask::CUpdateHTMLTask;

 protected:
  void Execute() override {}
};

struct CycleFixture {
  UiLoop loop;
  FakeDocument doc{Testing::kUrl, "<html><body></body></html>"};
  RecordingPage page{164, loop, doc};
  CUpdateTaskPool pool{loop, 0};  // no threads: tasks wait until the test runs them
  std::vector<UpdateTaskPtr> queued;
  std::atomic<bool> stopping{false};

  CycleFixture() {
    pool.Start();
    page.SetPool(&pool);
  }
  // The next cycle queues `n` tasks.
  void Tasks(int n) {
    page.starter = [this, n](int cycle) {
      int count = 0;
      for (int i = 0; i < n; ++i) {
        UpdateTaskPtr t(new NoopTask(page, cycle));
        queued.push_back(t);
        page.QueueUpdateTask(count, t);
      }
      return count;
    };
  }
  void Refresh(std::int64_t arg = 7) { loop.Send(page.Target(), Message{PageMessages::UpdateHtmlContent(), 0, arg}); }
};

TEST(BaseHtmlDlgTest, CycleWithoutTasksEndsInsideTheHandlerAfterTheContent) {
  CycleFixture f;
  f.Refresh(7);
  EXPECT_EQ((std::vector<std::string>{"before 7", "start 0", "content 7", "done"}), f.page.log);
  f.Refresh(8);
  EXPECT_EQ(1, f.page.Cycle());
  EXPECT_EQ(2, f.page.done);
}

TEST(BaseHtmlDlgTest, CompletionTable) {
  // Each case: tasks per cycle, then completions as (queued index, sequence); the number of
  // OnUpdateTasksDone calls so far after each completion, and the pending tasks at the end.
  struct Case {
    const char* name;
    std::vector<int> cycles;
    std::vector<std::pair<size_t, int>> completions;
    std::vector<int> doneAfter;
    size_t pendingAtEnd;
  };
  const Case cases[] = {
      {"three tasks end the cycle on the third", {3}, {{0, 10}, {2, 11}, {1, 12}}, {0, 0, 1}, 0},
      {"late completions of the first cycle do not count for the second", {2, 1}, {{0, 20}, {1, 21}, {2, 22}}, {0, 0, 1}, 0},
      {"a late completion after a cycle without tasks does not end it again", {1, 0}, {{0, 30}}, {1}, 0},
      {"a late completion while the current counts are equal does not end it again", {1, 1}, {{1, 40}, {0, 41}}, {1, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleFixture f;
    for (int n : c.cycles) {
      f.Tasks(n);
      f.Refresh();
    }
    for (size_t i = 0; i < c.completions.size(); ++i) {
      f.queued.at(c.completions[i].first)->Run(c.completions[i].second, f.stopping);
      const size_t want = f.page.PendingTasks() - 1;
      ASSERT_TRUE(f.loop.RunModal([&] { return f.page.PendingTasks() == want; }, Testing::kWait));
      EXPECT_EQ(c.doneAfter[i], f.page.done) << "after completion " << i;
    }
    EXPECT_EQ(c.pendingAtEnd, f.page.PendingTasks());
  }
}

// What waits for a refreshed page (the shell's focus) runs after the cycle's last task, once; a
// cycle started meanwhile is waited for too, and late completions of the old one do not end it.
TEST(BaseHtmlDlgTest, WhenRefreshedRunsOnceTheCycleUnderWayHasEnded) {
  CycleFixture f;
  auto waitFor = [&f] { f.page.WhenRefreshed([&f] { f.page.log.push_back("refreshed"); }); };
  auto complete = [&f](size_t index, int sequence) {
    const size_t want = f.page.PendingTasks() - 1;
    f.queued.at(index)->Run(sequence, f.stopping);
    ASSERT_TRUE(f.loop.RunModal([&] { return f.page.PendingTasks() == want; }, Testing::kWait));
  };
  waitFor();  // no cycle under way
  EXPECT_EQ((std::vector<std::string>{"refreshed"}), f.page.log);

  f.page.log.clear();
  f.Tasks(2);
  f.Refresh();
  waitFor();
  complete(0, 60);
  EXPECT_EQ((std::vector<std::string>{"before 7", "start 0", "content 7"}), f.page.log);
  f.Tasks(1);
  f.Refresh(8);
  complete(1, 61);  // the first cycle's: too late
  EXPECT_EQ(f.page.log.end(), std::find(f.page.log.begin(), f.page.log.end(), "refreshed"));
  complete(2, 62);
  EXPECT_EQ((std::vector<std::string>{"done", "refreshed"}),
            std::vector<std::string>(f.page.log.end() - 2, f.page.log.end()));
  f.Tasks(0);
  f.Refresh(9);
  EXPECT_EQ(1, std::count(f.page.log.begin(), f.page.log.end(), "refreshed"));
}

TEST(BaseHtmlDlgTest, UnknownAndUnstampedCompletionsChangeNothing) {
  CycleFixture f;
  f.Tasks(1);
  f.Refresh();
  // A task queued outside a cycle (stamp -1) is released but neither counted nor ending a cycle.
  int outside = 0;
  UpdateTaskPtr loose(new NoopTask(f.page, -1));
  f.page.QueueUpdateTask(outside, loose);
  EXPECT_EQ(1, outside);
  EXPECT_EQ(2u, f.page.PendingTasks());

  f.loop.Send(f.page.Target(), Message{PageMessages::TaskCompleted(), 999, 0});
  f.loop.Send(f.page.Target(), Message{PageMessages::TaskCompleted(), static_cast<std::uint64_t>(-1), 0});
  EXPECT_EQ(2u, f.page.PendingTasks());
  EXPECT_EQ(0, f.page.TasksFinished());

  loose->Run(50, f.stopping);
  ASSERT_TRUE(f.loop.RunModal([&] { return f.page.PendingTasks() == 1; }, Testing::kWait));
  EXPECT_EQ(0, f.page.TasksFinished());
  EXPECT_EQ(0, f.page.done);
  f.queued[0]->Run(51, f.stopping);
  ASSERT_TRUE(f.loop.RunModal([&] { return f.page.PendingTasks() == 0; }, Testing::kWait));
  EXPECT_EQ(1, f.page.done);
}

TEST(BaseHtmlDlgTest, DocumentReadyAndHashNavigation) {
  UiLoop loop;
  FakeDocument doc(Testing::kUrl, "<html><body></body></html>");
  RecordingPage page(164, loop, doc);
  const TargetId frame = loop.AddTarget();
  std::vector<std::string> readyUrls;
  loop.On(frame, PageMessages::DocumentReady(), [&](const Message& m) -> std::int64_t {
    readyUrls.push_back(std::any_cast<std::string>(m.payload));
    return 0;
  });
  page.SetMainWindow(frame);

  page.HandleEvent({{"ev", "ready"}, {"url", Testing::kUrl}});
  page.HandleEvent({{"ev", "ready"}, {"url", Testing::kUrl + "#server"}});
  EXPECT_EQ((std::vector<std::string>{"ready", "ready"}), page.log);
  EXPECT_EQ(std::vector<std::string>{Testing::kUrl}, readyUrls);

  EXPECT_TRUE(page.OnNavigateComplete(Testing::kUrl + "#test"));
  EXPECT_FALSE(page.OnNavigateComplete(Testing::kUrl));

  int byId = 0, byClass = 0;
  page.OnClick("id_ok", [&] { ++byId; });
  page.OnClick("btn wide", [&] { ++byClass; });
  page.HandleEvent({{"ev", "click"}, {"id", "id_ok"}, {"className", "btn wide"}});
  page.HandleEvent({{"ev", "click"}, {"id", "other"}, {"className", "btn wide"}});
  page.HandleEvent({{"ev", "click"}, {"id", ""}, {"className", "btn"}});
  EXPECT_EQ(1, byId);
  EXPECT_EQ(1, byClass);
}

TEST(BaseHtmlDlgTest, SetConnectionTakesNameAndPortOrLeavesThemEmpty) {
  UiLoop loop;
  FakeDocument doc(Testing::kUrl, "<html><body></body></html>");
  RecordingPage page(164, loop, doc);
  page.SetConnectionLookup([](const std::string& id) -> std::optional<CBaseHtmlDlg::ConnectionInfo> {
    if (id == "42")
      return CBaseHtmlDlg::ConnectionInfo{"Lab", "COM3"};
    return std::nullopt;
  });
  EXPECT_EQ("0", page.ConnectionId().Text());
  page.SetConnection(Common::CConnID(std::string("42")));
  EXPECT_EQ("Lab", page.ConnectionName());
  EXPECT_EQ("COM3", page.PortName());
  page.SetConnection(Common::CConnID(std::string("43")));
  EXPECT_EQ("43", page.ConnectionId().Text());
  EXPECT_EQ("", page.ConnectionName());
  EXPECT_EQ("", page.PortName());
}

TEST(BaseHtmlDlgTest, ElementReadsAndWrites) {
  UiLoop loop;
  FakeDocument doc(Testing::kUrl,
                   "<html><body><input id=\"n\" value=\"12\"><input id=\"bad\" value=\"12a\">"
                   "<input id=\"empty\" value=\"\"><input id=\"one\" value=\"1\"><input id=\"ten\" value=\"10\">"
                   "<input id=\"box\" type=\"checkbox\" checked><input id=\"plain\" type=\"checkbox\">"
                   "</body></html>");
  RecordingPage page(164, loop, doc);
  EXPECT_EQ(12, page.GetElementInt("n"));
  EXPECT_THROW(page.GetElementInt("bad"), boost::bad_lexical_cast);
  EXPECT_THROW(page.GetElementInt("empty"), boost::bad_lexical_cast);
  EXPECT_EQ(0, page.GetElementInt("missing"));
  EXPECT_TRUE(page.IsElementValueOne("one"));
  EXPECT_FALSE(page.IsElementValueOne("ten"));
  EXPECT_TRUE(page.IsChecked("box"));
  EXPECT_FALSE(page.IsChecked("plain"));
  EXPECT_FALSE(page.IsChecked("missing"));
  EXPECT_EQ("", page.GetElementValue("missing"));
  page.SetElementValue("n", "5001");
  page.SetElementAttribute("n", "hint", "title");
  page.SetElementValue("missing", "x");
  EXPECT_EQ("5001", page.GetElementValue("n"));
  EXPECT_EQ("hint", doc.Get(doc.ElementById("n"), "title"));

  // The radio value: the script's text read as a leading integer; 0 for anything else.
  const std::pair<Json, int> radios[] = {{"1", 1}, {" -12x", -12}, {"x", 0}, {Json(), 0}, {true, 0}};
  for (const auto& [answer, want] : radios) {
    doc.Define("getradioval", [answer = answer](const std::vector<std::string>&) { return answer; });
    EXPECT_EQ(want, CBaseHtmlDlg::GetRadioValue(page)) << answer.dump();
  }
  doc.Define("getradioval", [](const std::vector<std::string>&) -> Json { throw std::runtime_error("boom"); });
  EXPECT_EQ(0, CBaseHtmlDlg::GetRadioValue(page));
  EXPECT_EQ("radio_raw_protocol", doc.Calls().back().at(1));
  doc.SetLive(false);
  EXPECT_EQ(0, CBaseHtmlDlg::GetRadioValue(page));
  page.ResizeAndScroll();  // no document: nothing happens
}

}  // namespace
}  // namespace Gui
