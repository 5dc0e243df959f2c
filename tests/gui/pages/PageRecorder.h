// A stand-in main window that records what pages send and post to it, and the page documents
// read from the source tree.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/core/UiLoop.h"
#include "gui/pages/PageMessages.h"

namespace Gui::Testing {

inline std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(PVX_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records "GoNextWindow w key", "DeleteConnection w key" and "OnStopWork w" ("-" for no key).
class MainWindowRecorder {
 public:
  explicit MainWindowRecorder(UiLoop& loop) : loop_(loop), target_(loop.AddTarget()) {
    Record(PageMessages::GoNextWindow(), "GoNextWindow");
    Record(PageMessages::DeleteConnection(), "DeleteConnection");
    Record(PageMessages::StopWork(), "OnStopWork");
    loop_.On(target_, drain_, [this](const Message&) -> std::int64_t {
      drained_ = true;
      return 0;
    });
  }
  TargetId Target() const { return target_; }

  // Runs what was posted so far, then returns and forgets everything recorded.
  std::vector<std::string> Take() {
    drained_ = false;
    loop_.Post(target_, Message{drain_});
    loop_.RunModal([this] { return drained_; }, std::chrono::seconds(10));
    return std::move(got_);
  }

 private:
  void Record(MessageId id, std::string name) {
    loop_.On(target_, id, [this, name](const Message& m) -> std::int64_t {
      const auto* key = std::any_cast<std::string>(&m.payload);
      got_.push_back(name + " " + std::to_string(m.wParam) + " " + (key ? *key : std::string("-")));
      return 1;
    });
  }

  UiLoop& loop_;
  TargetId target_;
  MessageId drain_ = UiLoop::RegisterMessage("test: drain the main window");
  bool drained_ = false;
  std::vector<std::string> got_;
};

}  // namespace Gui::Testing
