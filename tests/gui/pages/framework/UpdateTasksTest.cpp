// Update tasks on the real five-thread pool: what each kind calls in the page document (reached
// through the UI loop on the test's thread), the host table's scroll cadence, pages without a
// document, and stopping the pool while tasks wait for the UI thread.
#include <set>

#include <gtest/gtest.h>

#include "PageTestSupport.h"
#include "gui/pages/UpdateControl.h"
#include "gui/pages/UpdateNiceCheckBoxes.h"
#include "gui/pages/UpdateNiceTable.h"

namespace Gui {
namespace {

using Calls = std::vector<std::vector<std::string>>;
using Testing::RecordingPage;

const char* const kHostTable =
    "<html><body><table><tr><td><input id=\"host_id_0\" value=\"localhost\"></td>"
    "<td><input id=\"port_id_0\" value=\"5001\"></td></tr></table></body></html>";

struct PoolFixture {
  UiLoop loop;
  FakeDocument doc{Testing::kUrl, kHostTable};
  RecordingPage page{164, loop, doc};
  CUpdateTaskPool pool{loop};  // declared last: stopped before the page goes

  PoolFixture() {
    for (const char* fn : {"ResetList", "CloneRow", "bind_text_inputs", "setradioval", "updateCheckState",
                           "updateCheckStateEx"})
      doc.Define(fn, [](const std::vector<std::string>&) { return Json("true"); });
    page.ListenForScroll();
    page.SetPool(&pool);
    pool.Start();
  }
  // Queues the task in a refresh cycle and runs the loop until the cycle has ended.
  void RunCycle(std::function<UpdateTaskPtr(int cycle)> make) {
    page.starter = [&](int cycle) {
      int count = 0;
      page.QueueUpdateTask(count, make(cycle));
      return count;
    };
    const int before = page.done;
    loop.Send(page.Target(), Message{PageMessages::UpdateHtmlContent(), 0, 0});
    ASSERT_TRUE(loop.RunModal([&] { return page.done == before + 1; }, Testing::kWait));
    EXPECT_EQ(0u, page.PendingTasks());
  }
  std::string Value(const char* id) { return doc.Get(doc.ElementById(id), "value").get<std::string>(); }
};

std::vector<CHostEntry> Hosts(int n) {
  std::vector<CHostEntry> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back({"h" + std::to_string(i), static_cast<std::uint16_t>(6000 + i)});
  return rows;
}

TEST(UpdateTasksTest, HostTableRowsClonesAndScrollCadence) {
  struct Case {
    int rows;
    bool editable;
    int clones;
    int scrolls;
    std::string lockedArg;
  };
  const Case cases[] = {{0, true, 0, 1, ""}, {1, true, 0, 1, ""}, {25, true, 24, 3, "false"},
                        {11, false, 10, 2, "true"}, {10, true, 9, 1, "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows));
    PoolFixture f;
    f.RunCycle([&](int cycle) { return UpdateTaskPtr(new CUpdateNiceTable(f.page, cycle, Hosts(c.rows), c.editable)); });
    const Calls& calls = f.doc.Calls();
    ASSERT_EQ(static_cast<size_t>(c.clones + 2), calls.size());
    EXPECT_EQ(Calls::value_type{"ResetList"}, calls.front());
    EXPECT_EQ(Calls::value_type{"bind_text_inputs"}, calls.back());
    for (int i = 0; i < c.clones; ++i)
      EXPECT_EQ((Calls::value_type{"CloneRow", "h" + std::to_string(i + 1), std::to_string(6001 + i), c.lockedArg}),
                calls[static_cast<size_t>(i) + 1]);
    EXPECT_EQ(c.scrolls, f.page.scrolls);
    EXPECT_EQ(c.rows > 0 ? "h0" : "localhost", f.Value("host_id_0"));
    EXPECT_EQ(c.rows > 0 ? "6000" : "5001", f.Value("port_id_0"));
  }
}

TEST(UpdateTasksTest, CheckBoxesAndRadioGroup) {
  PoolFixture f;
  f.RunCycle([&](int cycle) {
    auto* boxes = new CUpdateNiceCheckBoxes(f.page, cycle);
    boxes->AddCheckBox("isVirtualPort", true, false);
    boxes->AddCheckBox("isvirtualport", false, true);
    boxes->AddCheckBox("isVirtualPort", false, true);
    boxes->AddCheckBox("keepAlive", true, false);
    return UpdateTaskPtr(boxes);
  });
  f.RunCycle([&](int cycle) { return UpdateTaskPtr(new CUpdateControl(f.page, cycle, 2)); });
  EXPECT_EQ((Calls{{"updateCheckStateEx", "isVirtualPort", "true", "true"},
                   {"updateCheckState", "isvirtualport", "false"},
                   {"updateCheckStateEx", "isVirtualPort", "false", "false"},
                   {"updateCheckState", "keepAlive", "true"},
                   {"setradioval", "radio_raw_protocol", "2"}}),
            f.doc.Calls());
}

TEST(UpdateTasksTest, FailingCallsAreSkippedAndPagesWithoutDocumentStillComplete) {
  PoolFixture f;
  f.doc.Define("CloneRow", [](const std::vector<std::string>& a) -> Json {
    if (a.at(0) == "h1")
      throw std::runtime_error("no row");
    return "true";
  });
  f.RunCycle([&](int cycle) { return UpdateTaskPtr(new CUpdateNiceTable(f.page, cycle, Hosts(3), true)); });
  EXPECT_EQ(4u, f.doc.Calls().size());  // ResetList, two CloneRow (the first failed), bind_text_inputs

  PoolFixture dark;
  dark.doc.SetLive(false);
  dark.RunCycle([&](int cycle) { return UpdateTaskPtr(new CUpdateNiceTable(dark.page, cycle, Hosts(25), true)); });
  dark.RunCycle([&](int cycle) { return UpdateTaskPtr(new CUpdateControl(dark.page, cycle, 1)); });
  EXPECT_TRUE(dark.doc.Calls().empty());
  EXPECT_EQ(0, dark.page.scrolls);
}

TEST(UpdateTasksTest, SequenceNumbersAreDistinctAndRising) {
  PoolFixture f;
  std::vector<UpdateTaskPtr> tasks;
  f.page.starter = [&](int cycle) {
    int count = 0;
    for (int i = 0; i < 20; ++i) {
      tasks.emplace_back(new CUpdateControl(f.page, cycle, i));
      f.page.QueueUpdateTask(count, tasks.back());
    }
    return count;
  };
  f.loop.Send(f.page.Target(), Message{PageMessages::UpdateHtmlContent(), 0, 0});
  ASSERT_TRUE(f.loop.RunModal([&] { return f.page.done == 1; }, Testing::kWait));
  std::set<int> seen;
  for (const auto& t : tasks)
    seen.insert(t->Sequence());
  EXPECT_EQ(20u, seen.size());
  EXPECT_GE(*seen.begin(), 0);
  const int next = CUpdateTaskPool::NextSequence();
  EXPECT_GT(next, *seen.rbegin());
}

TEST(UpdateTasksTest, StoppingThePoolWhileTasksWaitForTheUiThreadDrainsIt) {
  // The tasks' document calls need the UI thread, which is the one that stops the pool: Stop
  // must keep serving them (or fail them) and return, dropping what was not started.
  auto f = std::make_unique<PoolFixture>();
  int count = 0;
  for (int i = 0; i < 40; ++i)
    f->page.QueueUpdateTask(count, UpdateTaskPtr(new CUpdateNiceTable(f->page, -1, Hosts(30), true)));
  EXPECT_EQ(40, count);
  f->pool.Stop();
  EXPECT_FALSE(f->pool.Queue(UpdateTaskPtr(new CUpdateControl(f->page, -1, 1))));
  f->loop.RunModal([] { return false; }, std::chrono::milliseconds(0));  // completions posted meanwhile
  f.reset();  // page, pool and loop go without a task left running
}

}  // namespace
}  // namespace Gui
