// Navigation::CHistory: the four-entry queue, steps, replays and removal of a connection's entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/frame/History.h"

namespace {

using Navigation::CHistory;
using Titles = std::vector<std::string>;

// Pages are named by their title; the connection name is the title's first letter for "c*" titles.
struct History : ::testing::Test {
  std::vector<std::string> replayed;  // "type:key" of every replay
  CHistory history{[this](int type, const std::optional<std::string>& key) {
    replayed.push_back(std::to_string(type) + ":" + key.value_or("-"));
    // A replay shows the page through the frame, which pushes: it must be ignored.
    history.Push(type, "", "replayed", key.value_or(""));
  }};

  void Show(const std::string& title, const std::string& name = "") { history.Push(1, name, title, title + "-key"); }
  Titles Entries() const {
    Titles t;
    for (size_t i = 0; i < history.Size(); ++i) t.push_back(history.Entry(i).Name());
    return t;
  }
};

TEST_F(History, KeepsTheFourNewestAndDropsEntriesNewerThanTheCurrentOne) {
  for (const char* p : {"p1", "p2", "p3", "p4", "p5"}) Show(p);
  EXPECT_EQ(Entries(), (Titles{"p5", "p4", "p3", "p2"}));

  // p1, p2, p3, two steps older (current p1), then p4: p2 and p3 go.
  for (const char* p : {"a1", "a2", "a3"}) Show(p);
  history.RemoveConnection("");  // everything has the empty name: start afresh
  ASSERT_EQ(history.Size(), 0u);
  for (const char* p : {"p1", "p2", "p3"}) Show(p);
  history.StepOlder();
  history.StepOlder();
  EXPECT_EQ(history.Position(), 2u);
  EXPECT_EQ(replayed, (std::vector<std::string>{"1:p2-key", "1:p1-key"}));
  Show("p4");
  EXPECT_EQ(Entries(), (Titles{"p4", "p1"}));
  // The same page twice in a row is one entry.
  Show("p4");
  EXPECT_EQ(Entries(), (Titles{"p4", "p1"}));
}

TEST_F(History, StepsStopAtBothEnds) {
  for (const char* p : {"p1", "p2", "p3"}) Show(p);
  history.StepNewer();  // already the newest
  EXPECT_TRUE(replayed.empty());
  EXPECT_FALSE(history.CanStepNewer());
  history.GoTo(2);
  EXPECT_FALSE(history.CanStepOlder());
  history.StepOlder();
  EXPECT_EQ(replayed.size(), 1u);
  history.StepNewer();
  EXPECT_EQ(history.Position(), 1u);
  EXPECT_EQ(replayed.back(), "1:p2-key");
  EXPECT_EQ(Entries(), (Titles{"p3", "p2", "p1"}));
}

TEST_F(History, RemovingAConnectionLeavesNoCurrentEntry) {
  Show("info c", "c");
  Show("chooser");
  Show("edit c", "c");
  Show("incoming");
  history.RemoveConnection("c");
  EXPECT_EQ(Entries(), (Titles{"incoming", "chooser"}));
  EXPECT_EQ(history.Position(), 2u);
  EXPECT_FALSE(history.CanStepOlder());
  history.StepOlder();
  EXPECT_TRUE(replayed.empty());
  // Stepping newer from nowhere reaches the oldest remaining entry.
  history.StepNewer();
  EXPECT_EQ(replayed, std::vector<std::string>{"1:chooser-key"});
  history.RemoveConnection("c");
  // Fewer than four remain: the next switch leaves only itself, unless it equals the newest.
  Show("incoming");
  EXPECT_EQ(Entries(), (Titles{"incoming", "chooser"}));
  EXPECT_EQ(history.Position(), 0u);
  history.RemoveConnection("x");
  Show("welcome");
  EXPECT_EQ(Entries(), Titles{"welcome"});
}

TEST_F(History, EmptyKeysReplayAsNoKey) {
  history.Push(7, "", "Incoming requests", "");
  history.Push(0, "", "Welcome screen", "");
  history.StepOlder();
  EXPECT_EQ(replayed, std::vector<std::string>{"7:-"});
}

}  // namespace
