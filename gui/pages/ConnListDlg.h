// CConnListDlg: the connection list: the left pane with every connection, its state and traffic,
// and the commands on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gui/core/ConnTable.h"
#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

// Everything runs on the UI loop's thread (see CBaseHtmlDlg). The connection objects are shared
// with the manager's worker, which reads status into them; this page reads their values, takes
// their change bits, and copies the table only through the manager (under its lock).
//
// The page never closes the manager's link: only the manager and the main frame do.
class CConnListDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 163;
  // Every 3 s: rebuild when the set of connections changed.
  static constexpr unsigned kSlowTimer = 7010;
  static constexpr unsigned kFastTimer = 7011;  // every second: rewrite the lines that changed
  static constexpr std::chrono::milliseconds kSlowInterval{3000};
  static constexpr std::chrono::milliseconds kFastInterval{1000};
  // Writes of one rebuild at most, when the user keeps opening and closing items meanwhile.
  static constexpr int kRebuildAttempts = 3;
  // The attribute of "list_of_" in which the page script leaves the id the last click walked up to.
  static constexpr const char* kClickedAttribute = "data-clicked-id";

  // What the page asks of the right view that holds it; unset hooks do nothing (and the current
  // page reads as the chooser).
  struct ViewHooks {
    std::function<int()> currentPage;            // the type of the page the view shows
    std::function<void()> showListPane;          // show the list pane, hidden on the welcome page
    std::function<void(bool)> setListPaneFlag;   // the view's list-pane flag
    std::function<void(int type)> showPage;      // show a page of that type without a key
  };

  using Snapshot = std::vector<CConnEntry>;
  // What the page's timers send with "UpdateHtmlContent": a table copy, and whether only the lines
  // may be rewritten (no rebuild).
  struct UpdateArg {
    Snapshot snapshot;
    bool inPlaceOnly = false;
  };
  // The lParam of "UpdateHtmlContent" that stands for the record being sent by SendUpdate.
  static constexpr std::int64_t kRecordArg = 1;

  CConnListDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CConnListDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }
  void SetViewHooks(ViewHooks hooks) { hooks_ = std::move(hooks); }

  // Moves the selection mark (the item class " active") to the item of the key; the empty text
  // or an unknown key leaves no item marked.
  void UpdateSelection(const std::string& key);
  // Leaves no item marked.
  void ClearSelection();

  // lParam 0: rebuild when the number of connections changed or no build happened yet.
  // kRecordArg during SendUpdate: that record's in-place update, or (not in-place only) a rebuild
  // when the connections shown are not those of its snapshot, else the in-place update. A
  // connection is shown as (key, kind, name): one the service replaced under the same name (a
  // restore) has a new key, and its item is rebuilt under it.
  void UpdateContent(std::int64_t arg) override;
  // The first build, then the timers.
  void OnPageReady() override;
  // "#server", "#client", "#udp", "#add" (any case) while the link is up: the editor or chooser.
  bool OnNavigateComplete(const std::string& url) override;
  std::string GetActionCaption() override { return {}; }

  // Called by the main frame whenever the link to the service may have changed.
  void UpdateServiceState();
  // The timers' work (every failure is swallowed).
  void OnTimer(unsigned id);
  // Sends "UpdateHtmlContent" to the page with the record.
  void SendUpdate(UpdateArg arg);
  // Click on an item: "GoNextWindow" for its information page.
  void OnItemClick();
  // Click on "Delete all": "DeleteConnection" for all while the link is up.
  void OnDeleteClick();

  size_t ShownItems() const { return shown_.size(); }

  // Compares each connection's state text (as the list shows it) with the one seen at the last
  // refresh, and returns what the window says of the changes: 'Connection "NAME": STATE', joined
  // by a blank; empty when nothing changed. A connection seen for the first time (the first fill,
  // a new one, new keys after a restart of the service) is no change.
  std::string NoteStateChanges(const Snapshot& snapshot);

 private:
  Snapshot TakeSnapshot() const;
  // Whether the items shown are exactly the snapshot's connections.
  bool ShowsAll(const Snapshot& snapshot) const;
  bool LinkUp() const;
  bool PipeOpen() const;
  // Rebuilds the whole list, keeping each item's expansion; true when the list container exists.
  bool OnPutInnerHtml(const Snapshot& snapshot);
  void UpdateItemsInPlace(const Snapshot& snapshot);
  // An element child of the list with a non-empty id.
  struct ItemElement {
    Handle handle = 0;
    std::string id;
    std::string className;
  };
  // The list's items as the document holds them now; nullopt when the list container is missing.
  std::optional<std::vector<ItemElement>> ReadItems();
  void MarkSelection(const std::string& key);
  void ForgetWrites();

  CConnManager& manager_;
  ViewHooks hooks_;
  // The items in the list markup now on the page: (key, kind, name).
  std::set<std::tuple<std::string, EConnectionType, std::string>> shown_;
  bool linkUpSeen_ = false;
  bool pipeOpenSeen_ = false;
  bool firstBuildPending_ = true;
  const UpdateArg* sending_ = nullptr;  // the record of the "UpdateHtmlContent" being sent

  // The texts last written, so that an unchanged text is never written again.
  std::optional<std::string> lastList_;
  std::map<std::string, std::string> lastLines_;  // line element id -> its inner HTML
  // The connection object each item's lines were last drawn from, by key. An edit or a fresh list
  // from the service gives a key a new object, whose change bits tell only how its status differs
  // from a new object's: its lines are drawn whole once.
  std::map<std::string, ConnectionPtr> drawnFrom_;
  // Each listed connection's state text at the last refresh, by key.
  std::map<std::string, std::string> stateSeen_;
};

}  // namespace Gui
