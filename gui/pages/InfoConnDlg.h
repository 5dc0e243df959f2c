// CInfoConnDlg: the information page of one connection: its state, port, network and hosts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

// Everything runs on the UI loop's thread. The connection object is shared with the manager's
// worker; its remote hosts are read as a copy. A value is written to the document only when its
// text differs from the one this page wrote last (kept here, forgotten when the document loads).
class CInfoConnDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 167;
  static constexpr unsigned kRefreshTimer = 1054;  // refresh while the page is visible
  static constexpr unsigned kTickTimer = 1055;     // advance the hosts' active times by a second
  static constexpr std::chrono::milliseconds kRefreshInterval{2000};
  static constexpr std::chrono::milliseconds kTickInterval{1000};

  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Arms both timers on the page's target.
  CInfoConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CInfoConnDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

  // Whether the page is shown (unset: always); the refresh timer works only while it is.
  void SetVisibleQuery(std::function<bool()> visible) { visible_ = std::move(visible); }
  // The clock of the active times (unset: the system clock).
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  // Shows the bound connection; a connection the manager no longer knows leaves the page alone.
  void UpdateContent(std::int64_t arg) override;
  void OnPageReady() override { written_.clear(); }
  std::string GetActionCaption() override { return {}; }

  void OnTimer(unsigned id);
  // Adds one second to every active time shown in the remote-hosts table.
  void TickActiveTimes();

  // The buttons.
  void OnEdit();
  void OnDelete();
  void OnMirror();

 private:
  CConnManager& manager_;
  std::function<bool()> visible_;
  Clock clock_;
  // The last text written per target ("id" for inner HTML, "id@class", "id@text").
  std::map<std::string, std::string> written_;
  bool liveTimes_ = false;  // the hosts table last written shows an active time that ticks
};

}  // namespace Gui
