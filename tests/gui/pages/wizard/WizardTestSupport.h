// Shared pieces of the welcome, chooser, mirror and incoming-request page tests: the real page
// documents on the fake document, a main window that records what the pages ask of it, and the
// activity lines written since a point.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/core/ActivityLog.h"
#include "gui/core/UiLoop.h"
#include "gui/pages/PageMessages.h"
#include "support/FakeDocument.h"

namespace Gui::WizardTesting {

inline std::string ReadResource(const std::string& name) {
  std::ifstream in(std::string(PVX_SOURCE_DIR) + "/gui/res/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string PageUrl(const std::string& name) { return "http://127.0.0.1:1/" + name; }

// Records every "GoNextWindow" (page type and key) sent or posted to it; posted ones arrive when
// the test runs the loop (Drain).
struct RecordingMainWindow {
  struct Go {
    std::uint64_t page;
    std::string key;
    bool operator==(const Go&) const = default;
  };
  UiLoop& loop;
  TargetId target;
  std::vector<Go> goes;

  explicit RecordingMainWindow(UiLoop& l) : loop(l), target(l.AddTarget()) {
    loop.On(target, PageMessages::GoNextWindow(), [this](const Message& m) -> std::int64_t {
      const auto* key = std::any_cast<std::string>(&m.payload);
      goes.push_back(Go{m.wParam, key ? *key : std::string()});
      return 1;
    });
  }
  // Runs the messages posted so far (one marker message posted last ends the wait).
  void Drain() {
    bool done = false;
    const TargetId marker = loop.AddTarget();
    const MessageId id = UiLoop::RegisterMessage("WizardTestingMarker");
    loop.On(marker, id, [&](const Message&) -> std::int64_t {
      done = true;
      return 0;
    });
    loop.Post(marker, Message{id});
    loop.RunModal([&] { return done; }, std::chrono::seconds(10));
    loop.RemoveTarget(marker);
  }
};

// The activity lines written from now on.
struct ActivityWatch {
  size_t first = CActivityLog::GetInstance().Count();
  std::vector<std::string> Lines() const { return CActivityLog::GetInstance().LinesFrom(first); }
};

}  // namespace Gui::WizardTesting
