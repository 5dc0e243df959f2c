// CSelectConnDlg: the connection-type chooser.
#pragma once

#include <string>

#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

// UI thread only. The choices are links to '#' commands; while the link to the service is down
// they are shown disabled and ignored.
class CSelectConnDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 170;
  static constexpr const char* kTestPairFailedText =
      "Could not create sample pair of connections! Please refer to program's activity log to "
      "identify the "
      "reason for this issue.";

  CSelectConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CSelectConnDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

  // The main window calls this whenever the link to the service may have changed: "global_table"
  // loses the class "disable_init" while the link is up and gets it back while it is down.
  void UpdateServiceState();

  // "#server", "#client", "#upd" open the editor of that kind, "#test" makes the test pair; the
  // whole text from the first '#' must equal the command. Ignored while the link is down.
  bool OnNavigateComplete(const std::string& url) override;

  // A server on a new virtual port and a client on another one that connects to it on this machine.
  // A failure is logged (when it carries a text) and shown in a message box; the steps after the
  // failing one do not run, and a server already made stays.
  void CreateTestPair();

 private:
  CConnManager& manager_;
};

}  // namespace Gui
