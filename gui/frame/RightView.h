// CRightView: the nine pages of the main window, the one place where the page on screen changes
// (ShowPage) and where the frames are placed (LayoutPages), as rectangles the shell applies.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/PageDocument.h"
#include "gui/core/UiLoop.h"
#include "gui/pages/PageType.h"

class CConnManager;

namespace Gui {

class CBaseHtmlDlg;
class CClientConnDlg;
class CConnListDlg;
class CEditableDialog;
class CFirstLaunchDlg;
class CIncomingRequestsDlg;
class CInfoConnDlg;
class CMirrorConnDlg;
class CSelectConnDlg;
class CServerConnDlg;
class CUdpConnDlg;

// Width of the connection list's pane on the left.
inline constexpr int kListPaneWidth = 320;

// Where one page frame goes in the shell's page area; `z` orders visible frames (higher on top).
struct SFrameLayout {
  std::string key;
  int x = 0, y = 0, width = 0, height = 0;
  int z = 0;
  bool visible = false;

  bool operator==(const SFrameLayout&) const = default;
};

// The frame key (the shell's "frame-KEY") and document path of each page resource id.
struct SPageKey {
  int htmlId;
  const char* key;
  const char* path;
};
const std::vector<SPageKey>& PageKeys();

// UI thread only. The documents must outlive the view; the view owns the page objects.
class CRightView {
 public:
  // `documentFor(key)` gives the document of the page with that frame key; `shell` is the shell
  // document that receives the layout (shellLayout).
  CRightView(UiLoop& loop, CConnManager& manager,
             const std::function<PageDocument&(const std::string&)>& documentFor,
             PageDocument& shell);
  ~CRightView();
  CRightView(const CRightView&) = delete;
  CRightView& operator=(const CRightView&) = delete;

  // Switches the page on screen to the page of `type` for the connection key (the text of its
  // Common::CConnID). True when the page was switched or shown again; false when nothing changed
  // (refused: unknown connection, already editing it, Cancel in the unsaved-changes question).
  // With `holdFocus` the shell marks the page shown busy and gives it no focus until
  // FocusWhenRefreshed has seen it refreshed: what the user types then is never overwritten by
  // what the page's refresh writes.
  bool ShowPage(int type, const std::optional<std::string>& key, bool holdFocus = false);
  // Once `page`'s refresh cycle under way has ended, the shell takes its busy mark off and gives
  // the focus that ShowPage held (shellPageReady).
  void FocusWhenRefreshed(CBaseHtmlDlg& page);
  void ShowListPane(bool show, bool hasConnections, bool refresh);
  // Places the frames for a page area of width x height and sends the result to the shell.
  void LayoutPages(int width, int height);
  // The page area's size as the shell reports it; lays out again.
  void Resize(int width, int height);

  // Every page, in creation order: client, mirror, incoming, info, UDP, server, chooser, welcome,
  // list.
  const std::vector<CBaseHtmlDlg*>& Pages() const { return order_; }
  CBaseHtmlDlg* PageForPath(const std::string& path) const;
  CBaseHtmlDlg* Current() const { return current_; }
  std::string CurrentKey() const;
  int CurrentType() const { return currentType_; }
  bool ListPaneFlag() const { return listPane_; }
  CConnListDlg& ListPage() const { return *list_; }
  CSelectConnDlg& ChooserPage() const { return *chooser_; }
  CEditableDialog* CurrentEditor() const;
  const std::vector<SFrameLayout>& Layout() const { return frames_; }
  // Sends the current layout to the shell again (after a shell reload).
  void ApplyLayout();
  void SetMainWindow(TargetId window);

 private:
  SFrameLayout& FrameOf(const CBaseHtmlDlg* page);
  void Show(CBaseHtmlDlg* page);  // hides the current page unless it is `page`; makes it current
  void Refresh(CBaseHtmlDlg* page, std::int64_t lParam = 0);

  UiLoop& loop_;
  CConnManager& manager_;
  PageDocument& shell_;

  std::unique_ptr<CClientConnDlg> client_;
  std::unique_ptr<CMirrorConnDlg> mirror_;
  std::unique_ptr<CIncomingRequestsDlg> incoming_;
  std::unique_ptr<CInfoConnDlg> info_;
  std::unique_ptr<CUdpConnDlg> udp_;
  std::unique_ptr<CServerConnDlg> server_;
  std::unique_ptr<CSelectConnDlg> chooser_;
  std::unique_ptr<CFirstLaunchDlg> welcome_;
  std::unique_ptr<CConnListDlg> list_;
  std::vector<CBaseHtmlDlg*> order_;
  std::vector<CBaseHtmlDlg*> content_;  // client, mirror, incoming, info, UDP, server

  CBaseHtmlDlg* current_ = nullptr;
  int currentType_ = -1;  // the type of the last switch that happened
  bool listPane_ = false;
  bool holdFocus_ = false;  // while ShowPage(holdFocus): the layout marks the current page busy
  int width_ = 1000, height_ = 714;
  int zTop_ = 0;
  std::vector<SFrameLayout> frames_;  // one per page, in order_'s order
};

}  // namespace Gui
