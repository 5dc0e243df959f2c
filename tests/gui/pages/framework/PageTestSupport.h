// A recording page over the fake document and a UI loop run on the test's own thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "gui/pages/BaseHtmlDlg.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/UpdateTaskPool.h"
#include "support/FakeDocument.h"

namespace Gui::Testing {

inline const std::string kUrl = "http://127.0.0.1:1/client.html";
constexpr std::chrono::seconds kWait{30};

// Records the overridable operations in the order they run; StartUpdateTasks runs `starter`.
class RecordingPage : public CBaseHtmlDlg {
 public:
  using CBaseHtmlDlg::CBaseHtmlDlg;
  std::function<int(int cycle)> starter;
  std::vector<std::string> log;
  int done = 0;
  int scrolls = 0;

  void ListenForScroll() {
    Loop().On(Target(), PageMessages::ScrollUpdate(), [this](const Message&) -> std::int64_t {
      ++scrolls;
      return 0;
    });
  }
  int StartUpdateTasks(int cycle) override {
    log.push_back("start " + std::to_string(cycle));
    return starter ? starter(cycle) : 0;
  }
  void OnUpdateTasksDone() override {
    log.push_back("done");
    ++done;
  }
  void Apply(bool) override {}
  void BeforeUpdate(std::int64_t arg) override { log.push_back("before " + std::to_string(arg)); }
  void UpdateContent(std::int64_t arg) override { log.push_back("content " + std::to_string(arg)); }
  void OnPageReady() override { log.push_back("ready"); }
};

}  // namespace Gui::Testing
