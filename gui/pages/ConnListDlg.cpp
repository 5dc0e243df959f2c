// CConnListDlg: the connection list: the left pane with every connection, its state and traffic,
// and the commands on them.
#include "gui/pages/ConnListDlg.h"

#include <algorithm>

#include "connections/TextValues.h"
#include "gui/core/DisplayTexts.h"
#include "gui/core/ConnManager.h"
#include "gui/pages/ConnListMarkup.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/PageType.h"

namespace Gui {
namespace {

// Element id of the list container: its element children are the items, its inner HTML is what a
// rebuild replaces, and the page script leaves the clicked item's id in one of its attributes.
constexpr const char* kList = "list_of_";

}  // namespace

CConnListDlg::CConnListDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {
  // All four delete controls lead to the same command.
  for (const char* id : {"id_delete", "delete1", "delete2", "delete3"})
    OnClick(id, [this] { OnDeleteClick(); });
  // Clicks on any of these classes land on OnItemClick, which ignores the element clicked and
  // reads the id the page script stored on the list container.
  for (const char* cls :
       {"con_item", "con_item_body", "con_item_title", "btn-open", "icon icon-chevron-right",
        "icon icon-server", "icon icon-client", "icon icon-udp", "con_param_click"})
    OnClick(cls, [this] { OnItemClick(); });
}

CConnListDlg::~CConnListDlg() = default;

void CConnListDlg::Apply(bool) {}

// Every loop over a snapshot in this file skips entries without a connection object.
CConnListDlg::Snapshot CConnListDlg::TakeSnapshot() const { return manager_.GetConnections(); }

// The comparison is by (key, kind, name), so a connection renamed under the same key gives a tuple
// missing from shown_ and forces a rebuild even though the count is unchanged.
bool CConnListDlg::ShowsAll(const Snapshot& snapshot) const {
  size_t items = 0;
  for (const CConnEntry& entry : snapshot) {
    const auto& c = entry.connection;
    if (!c)
      continue;
    if (!shown_.count({entry.id.Text(), c->GetType(), c->GetName()}))
      return false;
    ++items;
  }
  // Every snapshot tuple was found, so a size match also proves no item is shown for a connection
  // that has left.
  return items == shown_.size();
}

// The manager's link is up exactly while its control socket is open.
bool CConnListDlg::LinkUp() const { return manager_.IsLinkUp(); }
bool CConnListDlg::PipeOpen() const { return manager_.IsLinkUp(); }

// With the cached texts gone, the next rebuild and every later line write reach the page even when
// their text equals what was written before.
void CConnListDlg::ForgetWrites() {
  lastList_.reset();
  lastLines_.clear();
  drawnFrom_.clear();
}

// This takes two script runs. The first finds the container and its child handles, and the second
// reads each child's id and class in one batch.
std::optional<std::vector<CConnListDlg::ItemElement>> CConnListDlg::ReadItems() {
  DocBatch first;
  const auto list = first.ById(kList);
  const auto kids = first.Children(list);
  const DocResult found = Document().Run(first);
  // A missing container or a failed script gives nullopt, while an empty list gives an empty
  // vector.
  if (found.code != kScriptOk || found.HandleAt(list) == 0)
    return std::nullopt;
  std::vector<Handle> handles;
  if (found[kids].is_array())
    for (const Json& h : found[kids])
      if (h.is_number_integer())
        handles.push_back(h.get<Handle>());
  DocBatch second;
  std::vector<std::pair<DocBatch::Ref, DocBatch::Ref>> refs;
  for (Handle h : handles)
    refs.emplace_back(second.Get(h, "id"), second.Get(h, "class"));
  const DocResult read = handles.empty() ? DocResult{} : Document().Run(second);
  std::vector<ItemElement> items;
  for (size_t i = 0; i < handles.size(); ++i) {
    if (read.code != kScriptOk)
      break;
    const std::string id = read.TextAt(refs[i].first);
    // Children without an id, such as the empty-list heading, are not items.
    if (!id.empty())
      items.push_back({handles[i], id, read.TextAt(refs[i].second)});
  }
  return items;
}

bool CConnListDlg::OnPutInnerHtml(const Snapshot& snapshot) {
  const auto items = ReadItems();
  if (!items)
    return false;
  // Only the expansion of an item outlives a rebuild (kStateOpen).
  const auto isOpen = [](int state) { return (state & ConnListMarkup::kStateOpen) != 0; };
  // Maps each item id to the expansion to draw. Keys not on the page yet are added as false by
  // operator[] below, which draws them closed.
  std::map<std::string, bool> open;
  for (const ItemElement& item : *items)
    open[item.id] = isOpen(ConnListMarkup::StateFromClass(item.className));
  // The user may open or close an item between the read above and the write: the write batch
  // reads the items it replaces, and when one is not as the page was known to hold it, the list is
  // written again with the user's choice.
  std::map<std::string, bool> held = open;  // what the page holds as far as known
  // Each attempt builds the whole markup from the same snapshot with the current open map, writes
  // it, and checks whether the user toggled an item meanwhile.
  for (int attempt = 0; attempt < kRebuildAttempts; ++attempt) {
    // shown_ is refilled on every attempt, so it matches the markup built last even when the write
    // below fails.
    shown_.clear();
    std::string markup;
    std::map<std::string, std::string> lines;
    std::map<std::string, ConnectionPtr> drawnFrom;
    for (const CConnEntry& entry : snapshot) {
      if (!entry.connection)
        continue;
      const auto& c = *entry.connection;
      const std::string& key = entry.id.Text();
      shown_.emplace(key, c.GetType(), c.GetName());
      drawnFrom[key] = entry.connection;
      // A new item starts closed.
      markup += ConnListMarkup::Item(key, c, open[key] ? ConnListMarkup::kStateOpen : 0);
      // Line texts are cached by line id, so the in-place update can skip unchanged lines right
      // after a rebuild.
      for (int i = 0; i < 4; ++i)
        lines[key + ConnListMarkup::kLineSuffixes[i]] = ConnListMarkup::Line(c, i);
    }
    const bool empty = markup.empty();
    // The empty-list text depends on PipeOpen, so a change of the pipe state alone changes the
    // markup.
    if (empty)
      markup = ConnListMarkup::EmptyList(PipeOpen());
    // The markup equals the last successful write, so nothing is written and the page keeps its
    // state.
    if (lastList_ == markup)
      return true;
    DocBatch write;
    std::vector<std::pair<std::string, DocBatch::Ref>> replaced;
    // The class reads are queued before SetHtml in the same batch, so they see the old items just
    // before they are replaced.
    for (const auto& [key, known] : held)
      replaced.emplace_back(key, write.Get(write.ById(key), "class"));
    const auto done = write.SetHtml(write.ById(kList), markup);
    const DocResult result = Document().Run(write);
    // A failed write still reports the container as present. lastList_ keeps its old value, so the
    // next rebuild does not skip the write.
    if (result.code != kScriptOk || !result.BoolAt(done))
      return true;
    lastList_ = markup;
    lastLines_ = std::move(lines);
    drawnFrom_ = std::move(drawnFrom);
    if (empty)
      ResizeAndScroll();
    const std::map<std::string, bool> written = open;
    bool clicked = false;
    for (const auto& [key, ref] : replaced) {
      if (!result[ref].is_string())
        continue;  // no such item any more
      const bool now = isOpen(ConnListMarkup::StateFromClass(result.TextAt(ref)));
      // Example: item "k" was read closed (held false) and drawn closed (open false), but the
      // batch reads "con_item open" because the user opened it meanwhile. open["k"] becomes true
      // and the next attempt draws it open. A class equal to what was drawn is not counted as the
      // user's change.
      if (now != held[key] && now != open[key]) {
        open[key] = now;
        clicked = true;
      }
    }
    // The next attempt's reads see what this attempt wrote, so that becomes the known page state.
    held = written;
    if (!clicked)
      break;
  }
  return true;
}

void CConnListDlg::UpdateItemsInPlace(const Snapshot& snapshot) {
  using namespace GUIConnections;
  DocBatch write;
  std::vector<std::pair<DocBatch::Ref, std::pair<std::string, std::string>>> writes;
  std::vector<std::pair<std::string, ConnectionPtr>> redrawn;
  for (const CConnEntry& entry : snapshot) {
    if (!entry.connection)
      continue;
    const std::string& key = entry.id.Text();
    // Taking the flags clears them on the connection, so this page acts on each change once.
    uint32_t bits = entry.connection->TakeChangeFlags();
    if (const auto drawn = drawnFrom_.find(key);
        drawn != drawnFrom_.end() && drawn->second != entry.connection) {
      // Under a known key, a new object's flags do not describe what the page shows, so all four
      // lines are recomputed. Lines whose text is unchanged are still skipped below.
      bits = ~0u;
      redrawn.emplace_back(key, entry.connection);
    }
    // lineBits[i] pairs with kLineSuffixes[i] and Line(c, i). A line is considered only when one
    // of its bits is set.
    const uint32_t lineBits[4] = {kChangePort, kChangeState | 0x4u, kChangeHosts, kChangeTraffic};
    for (int i = 0; i < 4; ++i) {
      if ((bits & lineBits[i]) == 0)
        continue;
      const std::string id = key + ConnListMarkup::kLineSuffixes[i];
      std::string text = ConnListMarkup::Line(*entry.connection, i);
      const auto last = lastLines_.find(id);
      if (last != lastLines_.end() && last->second == text)
        continue;
      const auto ref = write.SetHtml(write.ById(id), text);
      writes.emplace_back(ref, std::make_pair(id, std::move(text)));
    }
  }
  // Nothing needs writing, so the new objects already match the page and become the drawn-from
  // ones.
  if (writes.empty()) {
    for (auto& [key, connection] : redrawn)
      drawnFrom_[key] = std::move(connection);
    return;
  }
  const DocResult result = Document().Run(write);
  // After a failed script the drawn-from map is left as it was, so a replaced object is drawn
  // whole again on the next call.
  if (result.code != kScriptOk)
    return;
  for (auto& [key, connection] : redrawn)
    drawnFrom_[key] = std::move(connection);
  // The list no longer reads as written last: a rebuild must write it even when its text is the
  // same.
  lastList_.reset();
  // Only writes whose element was found are cached. A line whose item is gone is written afresh
  // later.
  for (auto& [ref, idText] : writes)
    if (result.BoolAt(ref))
      lastLines_[idText.first] = std::move(idText.second);
}

void CConnListDlg::UpdateContent(std::int64_t arg) {
  // sending_ is set only while SendUpdate runs, so kRecordArg arriving from elsewhere is handled
  // like lParam 0.
  const UpdateArg* record = arg == kRecordArg ? sending_ : nullptr;
  if (!record) {
    const Snapshot snapshot = TakeSnapshot();
    // Example: three items shown and four connections in the table causes a rebuild. With equal
    // counts nothing happens here; renames wait for a full record.
    if (snapshot.size() != shown_.size() || firstBuildPending_)
      OnPutInnerHtml(snapshot);
    firstBuildPending_ = false;
    return;
  }
  const Snapshot& snapshot = record->snapshot;
  // The fast timer's record never rebuilds, so it cannot undo a toggle the user is making.
  if (record->inPlaceOnly) {
    UpdateItemsInPlace(snapshot);
    return;
  }
  if (!ShowsAll(snapshot)) {
    OnPutInnerHtml(snapshot);
    ResizeAndScroll();
  } else {
    UpdateItemsInPlace(snapshot);
  }
}

void CConnListDlg::SendUpdate(UpdateArg arg) {
  const UpdateArg* outer = sending_;
  // sending_ points at the local arg only while Send runs and is restored afterwards, so a nested
  // SendUpdate sees its own record and the outer record comes back after it.
  sending_ = &arg;
  Loop().Send(Target(), Message{PageMessages::UpdateHtmlContent(), 0, kRecordArg});
  sending_ = outer;
}

void CConnListDlg::OnPageReady() {
  ForgetWrites();  // a loaded document holds none of what was written before
  // The buttons show the link state last seen (grey until the link has been seen up).
  SetElementAttribute("table_buttons", linkUpSeen_ ? "" : "disable_init", "class");
  // The first build runs before the timers start, so their first tick finds items and cached
  // texts.
  OnPutInnerHtml(TakeSnapshot());
  Loop().SetTimer(Target(), kSlowTimer, kSlowInterval, [this] { OnTimer(kSlowTimer); });
  Loop().SetTimer(Target(), kFastTimer, kFastInterval, [this] { OnTimer(kFastTimer); });
}

void CConnListDlg::OnTimer(unsigned id) {
  try {
    const bool open = PipeOpen();
    if (id == kFastTimer) {
      if (open) {
        Snapshot snapshot = TakeSnapshot();
        // States are noted only while the pipe is open, so stateSeen_ is left unchanged during an
        // outage.
        const std::string news = NoteStateChanges(snapshot);
        if (!news.empty() && MainWindow() != 0)
          Loop().Post(MainWindow(), Message{PageMessages::AnnounceChange(), 0, 0, news});
        SendUpdate({std::move(snapshot), true});
      } else {
        // While the service is down, the view's list-pane flag is cleared, and a plain lParam 0
        // update rebuilds only when the count differs.
        if (hooks_.setListPaneFlag)
          hooks_.setListPaneFlag(false);
        Loop().Send(Target(), Message{PageMessages::UpdateHtmlContent(), 0, 0});
      }
    } else if (id == kSlowTimer) {
      if (open) {
        if (hooks_.showListPane)
          hooks_.showListPane();
        if (hooks_.setListPaneFlag)
          hooks_.setListPaneFlag(true);
        // The slow tick's full record may rebuild when the connections shown differ from the
        // snapshot.
        SendUpdate({TakeSnapshot(), false});
      }
      // A page being read stays while the service does not answer (the window's status line
      // says so): the user's place is kept for when it answers again.
    }
  } catch (...) {
    // A timer changes nothing more when something fails; the next tick tries again.
  }
}

std::string CConnListDlg::NoteStateChanges(const Snapshot& snapshot) {
  std::map<std::string, std::string> seen;
  std::string news;
  for (const CConnEntry& entry : snapshot) {
    if (!entry.connection)
      continue;
    const auto text = GetConnectionStateText(entry.connection->GetConnectionState());
    const std::string state = text ? std::string(*text) : std::string();
    const std::string& key = entry.id.Text();
    const auto last = stateSeen_.find(key);
    // Example: stateSeen_ maps "k1" to "Listening" and connection "srv" now reports "Connected",
    // so news becomes 'Connection "srv": Connected'. A key seen for the first time, or a state
    // without text, adds nothing but is still recorded.
    if (last != stateSeen_.end() && last->second != state && !state.empty())
      news += (news.empty() ? "" : " ") +
              ("Connection \"" + entry.connection->GetName() + "\": " + state);
    seen[key] = state;
  }
  // Keys missing from this snapshot are dropped, so a connection that comes back later counts as
  // new.
  stateSeen_ = std::move(seen);
  return news;
}

bool CConnListDlg::OnNavigateComplete(const std::string& url) {
  const size_t hash = url.find('#');
  if (hash == std::string::npos)
    return CBaseHtmlDlg::OnNavigateComplete(url);
  // Every URL with a fragment is consumed here, so nothing is navigated while the link is down or
  // no main window exists.
  if (!LinkUp() || MainWindow() == 0)
    return true;
  // The fragment keeps its '#'. For example, "list.html#Server" gives "#Server", which matches
  // "#server" regardless of case and opens kPageNewServer. Unknown fragments are consumed too.
  const std::string fragment = url.substr(hash);
  const std::pair<const char*, int> commands[] = {{"#server", kPageNewServer},
                                                  {"#client", kPageNewClient},
                                                  {"#udp", kPageNewUdp},
                                                  {"#add", kPageChooser}};
  for (const auto& [command, page] : commands) {
    if (GUIConnections::EqualsNoCase(fragment, command)) {
      Loop().Post(MainWindow(),
                  Message{PageMessages::GoNextWindow(), static_cast<std::uint64_t>(page), 0});
      break;
    }
  }
  return true;
}

void CConnListDlg::OnItemClick() {
  DocBatch read;
  const auto clicked = read.Get(read.ById(kList), kClickedAttribute);
  std::string key = Document().Run(read).TextAt(clicked);
  // Both "k7_localport" and "k7" give "k7". When there is no '_', the whole text is kept.
  key = key.substr(0, key.find('_'));
  if (MainWindow() != 0)
    Loop().Send(MainWindow(), Message{PageMessages::GoNextWindow(), kPageInfo, 0, key});
}

void CConnListDlg::OnDeleteClick() {
  // Delete is sent only while the link is up, but the resize and scroll run either way.
  if (LinkUp() && MainWindow() != 0)
    Loop().Send(MainWindow(), Message{PageMessages::DeleteConnection(), 1, 0});
  ResizeAndScroll();
}

void CConnListDlg::UpdateServiceState() {
  const bool up = LinkUp();
  const bool open = PipeOpen();
  // Each value is compared with its own last-seen flag, so the buttons and the empty-list text
  // follow separately.
  if (up != linkUpSeen_) {
    // StopWork is posted only on the change from up to down, once per change, because linkUpSeen_
    // is updated at the end.
    if (!up && MainWindow() != 0)
      Loop().Post(MainWindow(), Message{PageMessages::StopWork(), 1, 0});
    SetElementAttribute("table_buttons", up ? "" : "disable_init", "class");
    OnPutInnerHtml(TakeSnapshot());
  }
  if (open != pipeOpenSeen_) {
    // When both flags changed, this second rebuild writes nothing if its markup equals the one
    // just written.
    OnPutInnerHtml(TakeSnapshot());
    pipeOpenSeen_ = open;
  }
  linkUpSeen_ = up;
}

// The mark is moved by rewriting whole class attributes, and only on items whose mark is wrong.
void CConnListDlg::MarkSelection(const std::string& key) {
  const auto items = ReadItems();
  if (!items)
    return;
  // A class is written whole, so the batch reads it just before the write: when the user changed
  // it after it was read (opened or closed the item), the mark is written again onto what the page
  // held.
  struct Mark {
    Handle handle;
    std::string held;      // the class the page holds as far as known
    std::string expected;  // what the page should hold when the next write comes
  };
  std::vector<Mark> marks;
  for (const ItemElement& item : *items) {
    const bool marked = item.className.find(" active") != std::string::npos;
    // Example: key "k2", item "k1" holds "con_item active" and item "k2" holds "con_item". Both go
    // into marks, while an item already right is left out.
    if (marked != (!key.empty() && item.id == key))
      marks.push_back({item.handle, item.className, item.className});
  }
  // Builds the class to write from the class believed held. The first " active" (7 characters) is
  // removed and put back only on the key's item, so an "open" the user set survives.
  const auto marked = [&key, &items](const Mark& m) {
    std::string cls = m.held;
    const size_t at = cls.find(" active");
    if (at != std::string::npos)
      cls.erase(at, 7);
    for (const ItemElement& item : *items)
      if (item.handle == m.handle && !key.empty() && item.id == key)
        cls += " active";
    return cls;
  };
  // Each attempt reads a class just before overwriting it. A read that differs from the expected
  // class means the user changed it, and that item is rewritten from the class read, for at most
  // kRebuildAttempts writes.
  for (int attempt = 0; attempt < kRebuildAttempts && !marks.empty(); ++attempt) {
    DocBatch write;
    std::vector<DocBatch::Ref> before;
    for (const Mark& m : marks) {
      before.push_back(write.Get(m.handle, "class"));
      write.Set(m.handle, "class", marked(m));
    }
    const DocResult result = Document().Run(write);
    if (result.code != kScriptOk)
      return;
    std::vector<Mark> again;
    for (size_t i = 0; i < marks.size(); ++i) {
      const std::string now = result.TextAt(before[i]);
      if (now != marks[i].expected)
        again.push_back({marks[i].handle, now, marked(marks[i])});
    }
    marks = std::move(again);
  }
}

void CConnListDlg::UpdateSelection(const std::string& key) { MarkSelection(key); }

// An empty key matches no item in MarkSelection, so every " active" mark is removed.
void CConnListDlg::ClearSelection() { MarkSelection({}); }

}  // namespace Gui
