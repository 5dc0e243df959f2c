// CInfoConnDlg: the information page of one connection: its state, port, network and hosts.
#include "connections/StatusElement.h"
#include "gui/pages/InfoConnDlg.h"

#include <utility>
#include <vector>

#include "gui/core/ConnManager.h"
#include "gui/core/DisplayTexts.h"
#include "gui/pages/HtmlText.h"
#include "gui/pages/InfoConnTables.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/PageType.h"

namespace Gui {
namespace {

// Id of the hosts table, used both for writes and as a key in written_.
constexpr const char* kHosts = "hosts_list_table";

// Writes collected for one batch; each is remembered once the document took it.
class Writes {
 public:
  explicit Writes(std::map<std::string, std::string>& written) : written_(written) {}

  // The key suffix ("", "@text", "@class") keeps an element's HTML, text and class apart in
  // written_.
  void Html(const std::string& id, std::string html) { Stage(id, "", std::move(html)); }
  void Text(const std::string& id, std::string text) { Stage(id, "@text", std::move(text)); }
  void Class(const std::string& id, std::string cls) { Stage(id, "@class", std::move(cls)); }

  void Run(PageDocument& document) {
    // Nothing staged means no document call. A failed batch records nothing, so everything is
    // staged again next time; otherwise only writes whose result is true are recorded.
    if (staged_.empty())
      return;
    const DocResult result = document.Run(batch_);
    if (result.code != kScriptOk)
      return;
    for (auto& [ref, keyText] : staged_)
      if (result.BoolAt(ref))
        written_[keyText.first] = std::move(keyText.second);
  }

 private:
  void Stage(const std::string& id, const std::string& what, std::string value) {
    const std::string key = id + what;
    const auto last = written_.find(key);
    // A value equal to the last recorded one is not staged. For example, comm_type "Real" written
    // before and "Real" again causes no write.
    if (last != written_.end() && last->second == value)
      return;
    const auto element = batch_.ById(id);
    const auto ref = what == "@text"    ? batch_.SetText(element, value)
                     : what == "@class" ? batch_.Set(element, "class", value)
                                        : batch_.SetHtml(element, value);
    staged_.emplace_back(ref, std::make_pair(key, std::move(value)));
  }

  std::map<std::string, std::string>& written_;
  DocBatch batch_;
  std::vector<std::pair<DocBatch::Ref, std::pair<std::string, std::string>>> staged_;
};

// The class text with " hide" added (hide) or its first " hide" taken out (show).
std::string WithHidden(std::string cls, bool hide) {
  // Only " hide" with a leading space is found. For example, "row hide" shown becomes "row", and
  // "row" hidden becomes "row hide".
  const size_t at = cls.find(" hide");
  if (hide && at == std::string::npos)
    cls += " hide";
  else if (!hide && at != std::string::npos)
    cls.erase(at, 5);
  return cls;
}

}  // namespace

CInfoConnDlg::CInfoConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {
  // The four copies of each button share one handler.
  for (const char* id : {"id_3", "edit2", "edit3", "edit4"})
    OnClick(id, [this] { OnEdit(); });
  for (const char* id : {"id_5", "delete2", "delete3", "delete4"})
    OnClick(id, [this] { OnDelete(); });
  for (const char* id : {"mirror", "mirror2", "mirror3", "mirror4"})
    OnClick(id, [this] { OnMirror(); });
  // Two timers: a periodic full refresh and a tick for the hosts' active times.
  Loop().SetTimer(Target(), kRefreshTimer, kRefreshInterval, [this] { OnTimer(kRefreshTimer); });
  Loop().SetTimer(Target(), kTickTimer, kTickInterval, [this] { OnTimer(kTickTimer); });
}

CInfoConnDlg::~CInfoConnDlg() = default;

void CInfoConnDlg::Apply(bool) {}

void CInfoConnDlg::UpdateContent(std::int64_t) {
  const ConnectionPtr connection = manager_.FindById(ConnectionId());
  // When the connection is gone, the page keeps what it shows.
  if (!connection)
    return;
  const GUIConnections::CConnection& c = *connection;
  const CConnectionSettings& s = c.GetSettings();
  // clock_ is used when set; otherwise the system clock.
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();

  // The rows' classes are the document's own (its style sheet hides "hide"): read them first.
  const bool isVirtual = s.isVirtual;
  // The classes are read in a separate batch, so the new class can be derived from the current
  // one.
  DocBatch read;
  const auto baudrateClass = read.Get(read.ById("baudrate_label"), "class");
  const auto programClass = read.Get(read.ById("program_label"), "class");
  const DocResult rows = Document().Run(read);

  Writes w(written_);
  const InfoConnTables::Picture picture = InfoConnTables::StatePicture(c);
  w.Html("link_punct_text", picture.linkText);
  w.Html("remote_host_view_text", picture.remoteText);
  w.Html("host_view_text", picture.portHtml);
  w.Text("label_conn", picture.title);
  w.Class("info_graph", picture.className);

  const auto portState = GetPortStateText(c.GetPortState());
  w.Html("comm_status", portState ? std::string(*portState) : std::string());
  w.Html("comm_name", HtmlText::Escape(InfoConnTables::CutPortName(s.comPort)));
  w.Html("comm_type", isVirtual ? "Virtual" : "Real");
  w.Html("sent_bytes", FormatBytes(c.GetSentBytes()));
  w.Html("received_bytes", FormatBytes(c.GetReceivedBytes()));
  w.Html("port_settings",
         !isVirtual || c.GetPortState() == PortState::kOpen
             ? HtmlText::Escape(HtmlText::Replace(c.GetComSettingsText(), ',', '-'))
             : std::string("-"));
  if (rows.code == kScriptOk) {
    for (const auto& [id, ref] :
         {std::pair{"baudrate_label", baudrateClass}, std::pair{"program_label", programClass}}) {
      // A read that failed, or a row that is missing, is skipped.
      if (!rows[ref].is_string())
        continue;  // no such row
      const std::string current = rows.TextAt(ref);
      const std::string want = WithHidden(current, !isVirtual);
      if (want != current) {
        // The recorded class can differ from the document's, so it is forgotten; otherwise Stage
        // could skip the write.
        written_.erase(std::string(id) + "@class");
        w.Class(id, want);
      }
    }
  }
  // These rows are filled only for virtual ports, whose rows were shown above.
  if (isVirtual) {
    w.Html("baudrate", s.strictBaudrate ? "yes" : "no");
    w.Html("program", HtmlText::Escape(c.GetAppName()));
  }
  w.Html("general_info_proto", InfoConnTables::NetworkTable(c));

  const auto hosts = c.GetRemoteHosts();
  // liveTimes_ is true when any host has an active time other than "-"; only then does the tick
  // update the cells.
  liveTimes_ = false;
  for (const auto& h : hosts)
    liveTimes_ = liveTimes_ || InfoConnTables::ActiveTime(h.time, now) != "-";
  w.Html(kHosts, InfoConnTables::HostsTable(hosts, now));
  w.Run(Document());
  ResizeAndScroll();
}

void CInfoConnDlg::TickActiveTimes() {
  if (!liveTimes_)
    return;
  PageDocument& doc = Document();
  // The table, its sections, their rows, then the fifth cell of every row after the header.
  DocBatch a;
  // Four batches run in turn, because each one needs the handles returned by the one before.
  const auto sections = a.Children(a.FirstElement(a.ById(kHosts)));
  const DocResult ra = doc.Run(a);
  if (ra.code != kScriptOk || !ra[sections].is_array())
    return;
  DocBatch b;
  std::vector<DocBatch::Ref> rowLists;
  for (const Json& section : ra[sections])
    if (section.is_number_integer())
      rowLists.push_back(b.Children(section.get<Handle>()));
  const DocResult rb = doc.Run(b);
  std::vector<Handle> rows;
  for (const auto& list : rowLists)
    if (rb.code == kScriptOk && rb[list].is_array())
      for (const Json& row : rb[list])
        if (row.is_number_integer())
          rows.push_back(row.get<Handle>());
  // Fewer than two rows means only the header, so there are no time cells.
  if (rows.size() < 2)
    return;
  DocBatch c;
  std::vector<std::pair<DocBatch::Ref, DocBatch::Ref>> cells;  // (cell, its text)
  // Row 0 is the header. The fifth cell is reached by the first element plus four NextElement
  // steps.
  for (size_t i = 1; i < rows.size(); ++i) {
    auto cell = c.FirstElement(rows[i]);
    for (int k = 0; k < 4; ++k)
      cell = c.NextElement(cell);
    cells.emplace_back(cell, c.GetText(cell));
  }
  const DocResult rc = doc.Run(c);
  if (rc.code != kScriptOk)
    return;
  DocBatch d;
  for (const auto& [cell, text] : cells) {
    if (rc.HandleAt(cell) == 0)
      continue;
    // Cells for which NextSecond gives no text keep theirs.
    if (const auto next = InfoConnTables::NextSecond(rc.TextAt(text)))
      d.SetText(rc.HandleAt(cell), *next);
  }
  if (d.Size() == 0)
    return;
  // Forgetting the table makes the next UpdateContent write it, even with unchanged HTML.
  written_.erase(kHosts);  // the table no longer reads as written last
  doc.Run(d);
}

void CInfoConnDlg::OnTimer(unsigned id) {
  try {
    // Refreshes only when there is no visibility check, or when it reports the page visible. The
    // message is sent synchronously.
    if (id == kRefreshTimer && (!visible_ || visible_()))
      Loop().Send(Target(), Message{PageMessages::UpdateHtmlContent(), 0, 0});
    else if (id == kTickTimer)
      TickActiveTimes();
  } catch (...) {
    // A timer changes nothing more when something fails; the next tick tries again.
  }
}

void CInfoConnDlg::OnEdit() {
  // The connection id travels as text in the message, so the edit page opens for this connection.
  if (MainWindow() != 0)
    Loop().Send(MainWindow(),
                Message{PageMessages::GoNextWindow(), kPageEdit, 0, ConnectionId().Text()});
}

void CInfoConnDlg::OnDelete() {
  // The delete request goes to the main window, with the connection id as text.
  if (MainWindow() != 0)
    Loop().Send(MainWindow(),
                Message{PageMessages::DeleteConnection(), 1, 0, ConnectionId().Text()});
}

void CInfoConnDlg::OnMirror() {
  if (MainWindow() != 0)
    Loop().Send(MainWindow(),
                Message{PageMessages::GoNextWindow(), kPageMirror, 0, ConnectionId().Text()});
}

}  // namespace Gui
