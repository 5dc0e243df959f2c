// CRightView: page switching and page placement.
#include "gui/frame/RightView.h"

#include <algorithm>

#include "Common/ConnId.h"
#include "gui/core/ConnManager.h"
#include "gui/core/Dialogs.h"
#include "gui/pages/ClientConnDlg.h"
#include "gui/pages/ConnListDlg.h"
#include "gui/pages/FirstLaunchDlg.h"
#include "gui/pages/IncomingRequestsDlg.h"
#include "gui/pages/InfoConnDlg.h"
#include "gui/pages/MirrorConnDlg.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/SelectConnDlg.h"
#include "gui/pages/ServerConnDlg.h"
#include "gui/pages/UdpConnDlg.h"

namespace Gui {

// Each page's html id, the key that names its document (documentFor) and its frame in the shell
// layout, and the path that PageForPath matches. KeyOf's result is dereferenced without a check,
// so every page built by the view needs an entry here.
const std::vector<SPageKey>& PageKeys() {
  static const std::vector<SPageKey> keys = {
      {CClientConnDlg::kHtmlId, "client", "/client.html"},
      {CMirrorConnDlg::kHtmlId, "mirror", "/mirror.html"},
      {CIncomingRequestsDlg::kHtmlId, "incoming", "/incoming.html"},
      {CInfoConnDlg::kHtmlId, "info", "/info.html"},
      {CUdpConnDlg::kHtmlId, "udp", "/udp.html"},
      {CServerConnDlg::kHtmlId, "server", "/server.html"},
      {CSelectConnDlg::kHtmlId, "chooser", "/chooser.html"},
      {CFirstLaunchDlg::kHtmlId, "welcome", "/welcome.html"},
      {CConnListDlg::kHtmlId, "list", "/list.html"},
  };
  return keys;
}

namespace {

// Linear search. It returns nullptr for an id with no entry.
const SPageKey* KeyOf(int htmlId) {
  for (const SPageKey& k : PageKeys())
    if (k.htmlId == htmlId) return &k;
  return nullptr;
}

}  // namespace

CRightView::CRightView(UiLoop& loop, CConnManager& manager,
                       const std::function<PageDocument&(const std::string&)>& documentFor,
                       PageDocument& shell)
    : loop_(loop), manager_(manager), shell_(shell) {
  client_ = std::make_unique<CClientConnDlg>(loop, documentFor("client"), manager);
  mirror_ = std::make_unique<CMirrorConnDlg>(loop, documentFor("mirror"), manager);
  incoming_ = std::make_unique<CIncomingRequestsDlg>(loop, documentFor("incoming"), manager);
  info_ = std::make_unique<CInfoConnDlg>(loop, documentFor("info"), manager);
  udp_ = std::make_unique<CUdpConnDlg>(loop, documentFor("udp"), manager);
  server_ = std::make_unique<CServerConnDlg>(loop, documentFor("server"), manager);
  chooser_ = std::make_unique<CSelectConnDlg>(loop, documentFor("chooser"), manager);
  welcome_ = std::make_unique<CFirstLaunchDlg>(loop, documentFor("welcome"), manager);
  list_ = std::make_unique<CConnListDlg>(loop, documentFor("list"), manager);
  // content_ holds the six pages that sit to the right of the list pane. order_ adds the chooser,
  // welcome and list pages after them.
  content_ = {client_.get(), mirror_.get(), incoming_.get(),
              info_.get(),   udp_.get(),    server_.get()};
  order_ = content_;
  order_.insert(order_.end(), {chooser_.get(), welcome_.get(), list_.get()});
  // Gives the pages a connection's name and COM port by id; nullopt when the manager does not know
  // the id.
  auto lookup = [&manager](const std::string& id) -> std::optional<CBaseHtmlDlg::ConnectionInfo> {
    const ConnectionPtr c = manager.FindById(Common::CConnID(id));
    if (!c) return std::nullopt;
    return CBaseHtmlDlg::ConnectionInfo{c->GetName(), c->GetSettings().comPort};
  };
  for (CBaseHtmlDlg* page : order_) {
    page->SetConnectionLookup(lookup);
    // frames_ is filled in order_'s order, so frames_[i] describes order_[i], which FrameOf relies
    // on.
    frames_.push_back(SFrameLayout{KeyOf(page->HtmlId())->key});
  }
  // What the list and information pages ask of the view.
  CConnListDlg::ViewHooks hooks;
  hooks.currentPage = [this] { return currentType_; };
  hooks.showListPane = [this] {
    SFrameLayout& list = FrameOf(list_.get());
    // Does nothing on the welcome page or when the list frame is already visible, so no layout is
    // sent for nothing.
    if (currentType_ == kPageWelcome || list.visible) return;
    list.visible = true;
    ApplyLayout();
  };
  hooks.setListPaneFlag = [this](bool on) { listPane_ = on; };
  hooks.showPage = [this](int type) { ShowPage(type, std::nullopt); };
  list_->SetViewHooks(std::move(hooks));
  // Lets the information page know whether it is the one on screen.
  info_->SetVisibleQuery([this] { return current_ == info_.get(); });
}

CRightView::~CRightView() = default;

void CRightView::SetMainWindow(TargetId window) {
  for (CBaseHtmlDlg* page : order_) page->SetMainWindow(window);
}

CBaseHtmlDlg* CRightView::PageForPath(const std::string& path) const {
  for (CBaseHtmlDlg* page : order_)
    if (path == KeyOf(page->HtmlId())->path) return page;
  return nullptr;
}

std::string CRightView::CurrentKey() const {
  return current_ ? KeyOf(current_->HtmlId())->key : std::string();
}

// Only the client, server and UDP pages are treated as editors; the static_cast rests on that.
CEditableDialog* CRightView::CurrentEditor() const {
  if (current_ == client_.get() || current_ == server_.get() || current_ == udp_.get())
    return static_cast<CEditableDialog*>(current_);
  return nullptr;
}

// The page must be in order_: for any other pointer, find returns end() and the index falls
// outside frames_.
SFrameLayout& CRightView::FrameOf(const CBaseHtmlDlg* page) {
  const auto at = std::find(order_.begin(), order_.end(), page);
  return frames_[static_cast<size_t>(at - order_.begin())];
}

void CRightView::Show(CBaseHtmlDlg* page) {
  // Only the previous page's frame is hidden; other frames, such as the list pane, keep their
  // visible flag.
  if (current_ != nullptr && current_ != page) FrameOf(current_).visible = false;
  FrameOf(page).visible = true;
  current_ = page;
}

// Asks the page to rebuild its content through the UpdateHtmlContent message, passing lParam
// along.
void CRightView::Refresh(CBaseHtmlDlg* page, std::int64_t lParam) {
  loop_.Send(page->Target(), Message(PageMessages::UpdateHtmlContent(), 0, lParam));
}

void CRightView::FocusWhenRefreshed(CBaseHtmlDlg& page) {
  // Once the page reports that it is refreshed, the shell gets shellPageReady with that page's
  // key.
  page.WhenRefreshed([this, key = std::string(KeyOf(page.HtmlId())->key)] {
    shell_.Call("shellPageReady", {key});
  });
}

bool CRightView::ShowPage(int type, const std::optional<std::string>& key, bool holdFocus) {
  // holdFocus_ lasts only for this call: Release clears it on every return path. While it is set,
  // ApplyLayout reports the current page as busy.
  holdFocus_ = holdFocus;
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{holdFocus_};
  // previous detects an edit of the connection already being edited. asked is what currentType_
  // records later, because type is rewritten to an editor's page type.
  const int previous = currentType_;
  const int asked = type;
  // The welcome page skips the key checks and the unsaved-changes question, and it clears the
  // list-pane flag.
  if (type == kPageWelcome) {
    Show(welcome_.get());
    listPane_ = false;
    currentType_ = asked;
    LayoutPages(width_, height_);
    return true;
  }
  bool editing = false;
  const std::string keyText = key.value_or("0");
  if (type == kPageEdit || type == kPageEditMirrored) {
    // Asking to edit the connection already open in the editor returns false and changes nothing.
    if (previous == kPageEdit && current_ != nullptr && current_->ConnectionId().Text() == keyText)
      return false;
    // A key the table no longer knows (a replayed history entry after the table was re-keyed).
    const ConnectionPtr connection = manager_.FindById(Common::CConnID(keyText));
    if (!connection) return false;
    editing = type == kPageEdit;
    // An edit opens the editor page for the connection's type. Editing mode is on only for
    // kPageEdit; kPageEditMirrored opens the editor with editing off. For example, editing a
    // Server connection shows the server page with SetEditing(true), while currentType_ stays
    // kPageEdit.
    switch (connection->GetType()) {
      case EConnectionType::Server: type = kPageNewServer; break;
      case EConnectionType::Client: type = kPageNewClient; break;
      case EConnectionType::Udp: type = kPageNewUdp; break;
      default: return false;
    }
  }
  // Any other page type is refused before the user is asked about unsaved changes.
  if (type != kPageNewClient && type != kPageNewServer && type != kPageNewUdp &&
      type != kPageMirror && type != kPageIncoming && type != kPageInfo && type != kPageChooser &&
      type != kPageChooserAgain)
    return false;
  ConnectionPtr info;
  if (type == kPageInfo) {
    info = manager_.FindById(Common::CConnID(keyText));
    if (!info) return false;
  }
  // Unsaved edits in the current editor: Cancel keeps the current page and returns false, Yes
  // applies the changes, and No drops them by simply moving on.
  if (CEditableDialog* editor = CurrentEditor();
      editor != nullptr && editor->IsModified() && editor->IsEditing()) {
    const BoxAnswer answer =
        Dialogs().MessageBox("The current page has unsaved changes. Do you want to apply it?",
                             kBoxCaption, BoxButtons::YesNoCancel, BoxIcon::Question);
    if (answer == kAnswerCancel) return false;
    if (answer == kAnswerYes) editor->Apply(false);
  }
  const bool hasConnections = manager_.HasConnections() != 0;
  const Common::CConnID id(keyText);
  switch (type) {
    case kPageNewClient:
    case kPageNewServer:
    case kPageNewUdp: {
      CEditableDialog* editor =
          type == kPageNewClient   ? static_cast<CEditableDialog*>(client_.get())
          : type == kPageNewServer ? static_cast<CEditableDialog*>(server_.get())
                                   : static_cast<CEditableDialog*>(udp_.get());
      Show(editor);
      editor->SetEditing(editing);
      // A new connection has nothing selected in the list; an edit keeps the list's selection.
      if (!editing) list_->ClearSelection();
      editor->SetConnection(id);
      ShowListPane(true, hasConnections, true);
      break;
    }
    case kPageMirror:
      Show(mirror_.get());
      mirror_->SetConnection(id);
      ShowListPane(true, hasConnections, true);
      break;
    case kPageIncoming:
      Show(incoming_.get());
      ShowListPane(true, hasConnections, true);
      break;
    case kPageInfo:
      Show(info_.get());
      info_->SetConnection(id);
      ShowListPane(true, hasConnections, true);
      break;
    // The chooser always shows the list frame, even when there are no connections, unlike the
    // pages that go through ShowListPane.
    default:  // the chooser
      Show(chooser_.get());
      list_->ClearSelection();
      FrameOf(list_.get()).visible = true;
      listPane_ = true;
      Refresh(list_.get());
      break;
  }
  // Records the type that was asked for, so an edit stays kPageEdit rather than becoming
  // kPageNewServer and the like.
  currentType_ = asked;
  LayoutPages(width_, height_);
  return true;
}

void CRightView::ShowListPane(bool show, bool hasConnections, bool refresh) {
  // When the pane is not shown, only listPane_ is cleared; the list frame's visible flag is left
  // as it was.
  if (show && hasConnections) {
    FrameOf(list_.get()).visible = true;
    listPane_ = true;
    if (refresh) Refresh(list_.get());
  } else {
    listPane_ = false;
  }
}

void CRightView::Resize(int width, int height) {
  // Zero or negative sizes are ignored, and the last good size is kept.
  if (width <= 0 || height <= 0) return;
  LayoutPages(width, height);
}

// Stores the size for the layouts that later ShowPage calls make. zTop_ grows on every layout, so
// the frame raised here gets a higher z than any frame raised before it.
void CRightView::LayoutPages(int width, int height) {
  width_ = width;
  height_ = height;
  auto place = [](SFrameLayout& f, int x, int y, int w, int h) {
    f.x = x;
    f.y = y;
    f.width = w;
    f.height = h;
  };
  SFrameLayout& list = FrameOf(list_.get());
  // The welcome page fills the window. The content pages are only moved to kListPaneWidth and keep
  // their sizes.
  if (currentType_ == kPageWelcome) {
    SFrameLayout& welcome = FrameOf(welcome_.get());
    place(welcome, 0, 0, width, height);
    welcome.z = ++zTop_;
    for (CBaseHtmlDlg* page : content_) {
      SFrameLayout& f = FrameOf(page);
      f.x = kListPaneWidth;
      f.y = 0;
    }
  } else if (currentType_ == kPageChooser || currentType_ == kPageChooserAgain) {
    SFrameLayout& chooser = FrameOf(chooser_.get());
    place(chooser, kListPaneWidth, 0, width - kListPaneWidth, height);
    // The chooser goes on top to the right of the list pane; the list frame is placed but not
    // raised.
    chooser.z = ++zTop_;
    place(list, 0, 0, kListPaneWidth, height);
    for (CBaseHtmlDlg* page : content_) place(FrameOf(page), kListPaneWidth, 0, width, height);
  } else {
    // Every other page raises the list pane. The content pages fill the rest of the width, so with
    // a width of 1000 each is 1000 - kListPaneWidth wide, one z below the list.
    place(list, 0, 0, kListPaneWidth, height);
    list.z = ++zTop_;
    for (CBaseHtmlDlg* page : content_) {
      SFrameLayout& f = FrameOf(page);
      place(f, kListPaneWidth, 0, width - kListPaneWidth, height);
      f.z = list.z - 1;
    }
  }
  ApplyLayout();
}

void CRightView::ApplyLayout() {
  // Sends every frame in order_'s order together with the busy key; the shell gets the whole
  // layout each time.
  Json frames = Json::array();
  for (const SFrameLayout& f : frames_) {
    frames.push_back(Json{{"key", f.key}, {"x", f.x}, {"y", f.y}, {"w", f.width}, {"h", f.height},
                          {"z", f.z}, {"visible", f.visible}});
  }
  // Names the current page only while ShowPage holds focus; otherwise the key is empty.
  const std::string busy = holdFocus_ && current_ ? KeyOf(current_->HtmlId())->key : "";
  shell_.Call("shellLayout", {frames.dump(), busy});
}

}  // namespace Gui
