// CActivityLogFrame: the activity-log panel of the shell: shows the activity store, the service's
// log of its current run and what follows through the log pipe.
#pragma once

class CConnManager;

namespace Gui {

class UiLoop;

// UI thread only.
class CActivityLogFrame {
 public:
  CActivityLogFrame(UiLoop& loop, CConnManager& manager);
  ~CActivityLogFrame();
  CActivityLogFrame(const CActivityLogFrame&) = delete;
  CActivityLogFrame& operator=(const CActivityLogFrame&) = delete;

  void Show();
  void Hide();
  bool IsVisible() const { return visible_; }

 private:
  UiLoop& loop_;
  CConnManager& manager_;
  bool visible_ = false;
};

}  // namespace Gui
