// The editors on a fake document shaped as the page scripts leave the real ones (styled selects,
// check boxes keeping "value" at "1"/"0", host rows), the update pool, and a connection manager
// whose table the test fills (without a service unless the test starts a fake one).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/ConnManager.h"
#include "gui/pages/ClientConnDlg.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/ServerConnDlg.h"
#include "gui/pages/UdpConnDlg.h"
#include "gui/pages/UpdateTaskPool.h"
#include "support/FakeDocument.h"
#include "support/RecordingDialogs.h"
#include "support/TempFolder.h"

namespace Gui::EditorTesting {

// The fake document and OnDocumentComplete both get this URL, so the page treats the fake as its
// own document.
inline const std::string kUrl = "http://127.0.0.1:1/editor.html";
// Bound on each RunModal wait in Refresh.
constexpr std::chrono::seconds kWait{30};

using Options = std::vector<std::pair<std::string, std::string>>;  // value, caption

// A select as the styling script leaves it: a box with the select's id (read-only unless `combo`),
// the option links in the list after the box's parent, the select renamed "select_<id>".
inline std::string StyledSelect(const std::string& id, const Options& options, bool combo = false) {
  // A combo box shows the first option's value and can be typed in. A read-only box shows the
  // first option's caption, so parity starts as "None".
  std::string html = "<div class=\"jNiceSelectWrapper\"><div class=\"jNiceSelectText\"><input type=\"text\" id=\"" + id +
                     "\" value=\"" + (options.empty() ? "" : (combo ? options[0].first : options[0].second)) + "\"" +
                     (combo ? "" : " readonly") + "><span></span></div><div class=\"jNiceSelectList\"><ul>";
  // Each link keeps its index and value. Only the first is marked selected, which matches the
  // box's initial text.
  for (size_t i = 0; i < options.size(); ++i)
    html += "<li><a index=\"" + std::to_string(i) + "\" value=\"" + options[i].first + "\"" + (i == 0 ? " class=\"selected\"" : "") +
            ">" + options[i].second + "</a></li>";
  return html + "</ul></div><select id=\"select_" + id + "\"></select></div>";
}
// Every box starts unticked, with value "0".
inline std::string Box(const std::string& id) { return "<input type=\"checkbox\" id=\"" + id + "\" value=\"0\">"; }
inline std::string Text(const std::string& id, const std::string& value) {
  return "<input type=\"text\" id=\"" + id + "\" value=\"" + value + "\">";
}
inline Options OnOff() { return {{"1", "On"}, {"0", "Off"}}; }

enum class Kind { Client, Server, Udp };

// The elements of one editor page.
inline std::string EditorHtml(Kind kind) {
  // change_status starts at 0, the text RoundTrip expects to still see after a record is shown.
  std::string h = "<html><body><div id=\"change_status\">0</div><h1 id=\"label_conn\"></h1>";
  h += "<span id=\"apply2\"></span><span id=\"discart2\"></span>";
  h += Text("connectionName", "") + StyledSelect("id_19", {}, true) + Box("isVirtualPort") + Box("isBaudrateStricted");
  h += StyledSelect("baudrate", {{"9600", "9600"}, {"19200", "19200"}, {"115200", "115200"}});
  h += StyledSelect("dataBits", {{"5", "5"}, {"7", "7"}, {"8", "8"}});
  h += StyledSelect("parity", {{"0", "None"}, {"1", "Odd"}, {"2", "Even"}});
  h += StyledSelect("stopBits", {{"0", "1"}, {"1", "1.5"}, {"2", "2"}});
  // The first option, and so the box's initial text, is "None", whose value is 2, not 0.
  h += StyledSelect("flowControl", {{"2", "None"}, {"0", "XON/XOFF"}, {"1", "Hardware"}});
  const Options access = {{"4", "All hosts"}, {"1", "First"}, {"2", "Last"}, {"3", "Last active"}, {"0", "None"}};
  if (kind != Kind::Udp)  // as in udp.html, which has no access selects
    h += StyledSelect("writeAccess", access) + StyledSelect("readAccess", access);
  // Each send option pairs an unticked box with a text field named after it plus _param, and that
  // field starts at 100.
  for (const char* o : {"options_add_pause", "options_sending_wait", "options_send_out", "options_send_data"})
    h += Box(o) + Text(std::string(o) + "_param", "100");
  for (const char* line : {"dtr", "rts", "dcd"})
    h += StyledSelect(std::string(line) + "IfConnected", OnOff());
  if (kind != Kind::Udp) {
    // The buffer size is a combo, so sizes outside its options can be typed in.
    h += StyledSelect("buffer-size", {{"0", "0"}, {"4", "4"}, {"128", "128"}, {"512", "512"}, {"1024", "1024"}}, true);
    for (const char* line : {"dtr", "rts", "dcd"})
      h += StyledSelect(std::string(line) + "IfDisconnected", OnOff()) + StyledSelect(std::string(line) + "Telnet", OnOff());
    // The raw protocol radio starts checked at 0, which matches the fake's protocol default.
    h += "<input type=\"radio\" name=\"radio_raw_protocol\" id=\"radio_raw_protocol_0\" value=\"0\" checked>"
         "<input type=\"radio\" name=\"radio_raw_protocol\" id=\"radio_raw_protocol_1\" value=\"1\">";
    h += Box("id_31") + Box("id_32") + Text("id_33", "") + Box("id_34") + Text("id_4", "7") + Text("id_5", "1");
    h += Box("break_activity_checkbox") + Text("break_activity_timeout", "10") + Box("dynamic") + Box("paired");
    h += Box("isNagleDisable");
  }
  if (kind == Kind::Client) {
    h += Box("connectLocalPortOpened") + Box("isConnectEvery") + Text("retryConnectEvery", "5000");
    h += Box("id_21") + StyledSelect("id_23", {{"1", "SOCKS4"}, {"2", "SOCKS5"}, {"3", "HTTP"}});
    h += Text("id_24", "") + Text("id_25", "3128") + Box("id_30") + Box("id_26") + Text("id_28", "") + Text("id_29", "");
  }
  // The Server page has no host table and has its own port box instead.
  if (kind == Kind::Server)
    h += Text("tcpPort", "5001") + Box("open_real_port") + Text("maxConnections", "25");
  if (kind == Kind::Udp)
    h += Box("use_another_port") + Text("udp_income_port", "5001");
  // Row 0 is written here, and SyncRows never removes it, because a reset stops at row 1.
  if (kind != Kind::Server)
    h += "<table id=\"server_item_table\" total=\"0\"><tr id=\"row_0\"><td>" + Text("host_id_0", "localhost") +
         "</td><td>" + Text("port_id_0", "5001") + "</td></tr></table>";
  return h + "</body></html>";
}

// Page scripts in C++. Row changes are queued and made by SyncRows between document batches.
struct ScriptedDocument : FakeDocument {
  explicit ScriptedDocument(Kind kind) : FakeDocument(kUrl, EditorHtml(kind)) {
    // Scripts whose effects the tests do not observe just answer true.
    auto ok = [](const std::vector<std::string>&) { return Json("true"); };
    for (const char* fn : {"scroll_to_top", "select_combo_upate", "HideSelectCombo", "bind_text_inputs", "resizeAndScroll"})
      Define(fn, ok);
    // The arguments are element id, tick state and, if given, lock state. The tick waits in boxes
    // until SyncRows writes it as the box's value.
    auto box = [this](const std::vector<std::string>& a) -> Json {
      boxes[a.at(0)] = a.at(1) == "true";
      if (a.size() > 2)
        locked[a.at(0)] = a.at(2) == "true";
      return "true";
    };
    Define("updateCheckState", box);
    Define("updateCheckStateEx", box);
    // The radio state lives in protocol. setradioval takes it from its second argument, and
    // setprotocol from its first.
    Define("getradioval", [this](const std::vector<std::string>&) { return Json(protocol); });
    Define("setradioval", [this](const std::vector<std::string>& a) { return protocol = a.at(1), Json("true"); });
    Define("setprotocol", [this](const std::vector<std::string>& a) { return protocol = a.at(0), Json("true"); });
    // Both list-clearing scripts queue the same reset.
    Define("ResetList", [this](const std::vector<std::string>&) { return rowOps.push_back({"reset"}), Json("true"); });
    Define("ClearHostList", [this](const std::vector<std::string>&) { return rowOps.push_back({"reset"}), Json("true"); });
    // A clone queues a host and a port, which default to an empty host and port 5001 when the
    // arguments are missing.
    Define("CloneRow", [this](const std::vector<std::string>& a) {
      rowOps.push_back({"clone", a.size() > 0 ? a[0] : "", a.size() > 1 ? a[1] : "5001"});
      return Json("true");
    });
  }

  // Check-box calls become the boxes' "value", as the styling script keeps it; rows are cloned.
  void SyncRows() {
    // Ticks become value "1" or "0", the form that Tick writes and the page reads.
    for (const auto& [id, on] : boxes) Set(ElementById(id), "value", on ? "1" : "0");
    boxes.clear();
    // Operations run in the order the scripts queued them.
    for (const auto& op : rowOps) {
      if (op[0] == "reset") {
        // A reset removes rows numbered from rows down to 1, one batch each, and leaves row_0.
        for (; rows > 0; --rows) {
          DocBatch b;
          b.Remove(b.ById("row_" + std::to_string(rows)));
          Run(b);
        }
      } else {
        // New rows are numbered after the highest existing one, so the first clone becomes row_1.
        ++rows;
        const std::string n = std::to_string(rows);
        DocBatch b;
        const auto tr = b.Create("tr");
        b.Set(tr, "id", "row_" + n);
        const auto host = b.Create("input");
        b.Set(host, "id", "host_id_" + n);
        b.Set(host, "value", op[1]);
        const auto port = b.Create("input");
        b.Set(port, "id", "port_id_" + n);
        b.Set(port, "value", op[2]);
        b.Insert(tr, host);
        b.Insert(tr, port);
        b.Insert(b.ById("server_item_table"), tr);
        Run(b);
      }
      // After every operation, the table's total attribute is set to the count of cloned rows.
      Set(ElementById("server_item_table"), "total", std::to_string(rows));
    }
    rowOps.clear();
  }
  std::string Value(const std::string& id) {
    const Json v = Get(ElementById(id), "value");
    // A missing or non-string value reads as empty.
    return v.is_string() ? v.get<std::string>() : "";
  }
  // Sets the value directly and raises no page event, so the page sees it only on its next read.
  void Type(const std::string& id, const std::string& value) { Set(ElementById(id), "value", value); }
  void Tick(const std::string& id, bool on) { Type(id, on ? "1" : "0"); }
  std::string Status() {
    DocBatch b;
    const auto t = b.GetText(b.ById("change_status"));
    return Run(b).TextAt(t);
  }

  std::string protocol = "0";
  std::map<std::string, bool> boxes;
  std::map<std::string, bool> locked;
  std::vector<std::vector<std::string>> rowOps;
  int rows = 0;
};

// Timers on a clock the test moves.
struct FakeTimers : CPageTimers {
  struct Armed {
    std::chrono::milliseconds due;
    std::function<void()> fire;
  };
  // Arming an id again replaces its earlier timer, and the due time is absolute on the fake clock.
  void Arm(unsigned id, std::chrono::milliseconds delay, std::function<void()> fire) override {
    armed[id] = {now + delay, std::move(fire)};
  }
  void Kill(unsigned id) override { armed.erase(id); }
  void Advance(std::chrono::milliseconds by) {
    now += by;
    // The scan restarts after each firing, because the callback may arm or kill timers, and the
    // pass repeats until nothing is due. With timers due at 5 and 10 ms, Advance(10ms) fires both,
    // lower id first.
    for (bool fired = true; fired;) {
      fired = false;
      for (auto it = armed.begin(); it != armed.end(); ++it)
        if (it->second.due <= now) {
          auto fire = it->second.fire;
          // The timer is erased before it fires, so its callback can arm the same id again.
          armed.erase(it);
          fire();
          fired = true;
          break;
        }
    }
  }
  std::chrono::milliseconds now{0};
  std::map<unsigned, Armed> armed;
};

inline CConnManager::Options ManagerOptions(const PvxTest::TempFolder& temp, const std::string& pipe) {
  CConnManager::Options options;
  // With no pipe given, the manager points at a no-service path in the temporary folder. No worker
  // is started, and the tty class folder is also a path in that folder.
  options.pipePath = pipe.empty() ? temp / "no-service" : pipe;
  options.startWorker = false;
  options.ttyClassDir = temp / "no-sysfs";
  options.pipeWait = std::chrono::seconds(10);
  return options;
}

// One editor page of type T with its document, pool and manager; the main window records the
// "GoNextWindow" messages it gets.
template <class T>
struct Editor {
  // Any type other than the server and UDP pages counts as a Client page.
  static Kind KindOf() {
    if constexpr (std::is_same_v<T, CServerConnDlg>) return Kind::Server;
    else if constexpr (std::is_same_v<T, CUdpConnDlg>) return Kind::Udp;
    else return Kind::Client;
  }

  explicit Editor(const std::string& pipe = "") : manager(ManagerOptions(temp, pipe)) {
    page.SetMainWindow(mainWindow);
    // The lookup answers from the manager's table with the connection's name and COM port, or with
    // nothing for an unknown id.
    page.SetConnectionLookup([this](const std::string& id) -> std::optional<CBaseHtmlDlg::ConnectionInfo> {
      const ConnectionPtr c = manager.FindById(Common::CConnID(id));
      if (!c) return std::nullopt;
      return CBaseHtmlDlg::ConnectionInfo{c->GetName(), c->GetSettings().comPort};
    });
    // Each GoNextWindow message is recorded with its wParam and with its payload if that is a
    // string, otherwise with an empty key.
    loop.On(mainWindow, PageMessages::GoNextWindow(), [this](const Message& m) -> std::int64_t {
      const auto* key = std::any_cast<std::string>(&m.payload);
      next.push_back({static_cast<int>(m.wParam), key ? *key : ""});
      return 1;
    });
    // The timers and pool are handed over, and the pool started, before the document is reported
    // complete.
    page.SetTimers(&timers);
    page.SetPool(&pool);
    pool.Start();
    page.OnDocumentComplete(kUrl);
  }
  // Stops the pool's work before any member is destroyed.
  ~Editor() { pool.Stop(); }

  // A refresh cycle, run until its tasks are done, then the scripts' row and box changes.
  void Refresh() {
    // The cycle count taken before the request lets the wait below tell when a new cycle has run.
    const int cycle = page.Cycle();
    loop.Send(page.Target(), Message{PageMessages::UpdateHtmlContent(), 0, 0});
    // Waits until a newer cycle has begun and every started task has finished with none pending. A
    // timeout fails the test and skips the sync.
    ASSERT_TRUE(loop.RunModal([&] { return page.Cycle() > cycle && page.TasksFinished() == page.TasksStarted() &&
                                           page.PendingTasks() == 0; },
                              kWait));
    // Script calls made during the cycle are applied only now.
    doc.SyncRows();
  }
  // Enters the connection in the table (nothing sent) and shows it for editing.
  Common::CConnID Edit(const CConnectionSettings& record) {
    // The false argument keeps the manager from sending, and the result is dereferenced, so adding
    // must succeed.
    const Common::CConnID id =
        *manager.AddConnection(CConnManager::CreateConnection(record, record.name, kind()), false);
    page.SetConnection(id);
    page.SetEditing(true);
    Refresh();
    return id;
  }
  static EConnectionType kind() {
    switch (KindOf()) {
      case Kind::Server: return EConnectionType::Server;
      case Kind::Udp: return EConnectionType::Udp;
      default: return EConnectionType::Client;
    }
  }
  // The record starts default-constructed, so any field the page does not read keeps its default,
  // as the UDP access modes do.
  CConnectionSettings Read() {
    CConnectionSettings r;
    page.GetFromHtml(r);
    return r;
  }
  void Click(const std::string& id) {
    page.HandleEvent(Json{{"ev", "click"}, {"id", id}, {"className", ""}});
    // A click may queue script changes, and these are applied at once.
    doc.SyncRows();
  }
  void Key(const std::string& type, int code, const std::string& active) {
    // Unlike Click, no sync follows.
    page.HandleEvent(Json{{"ev", "key"}, {"type", type}, {"keyCode", code}, {"active", active}});
  }

  // Members are built in declaration order, so temp exists before the manager and doc before the
  // page, and timers are built before the page so they outlive it.
  PvxTest::TempFolder temp;
  UiLoop loop;
  ScriptedDocument doc{KindOf()};
  CConnManager manager;
  TargetId mainWindow = loop.AddTarget();
  FakeTimers timers;  // outlives the page, which kills its timers
  T page{loop, doc, manager};
  CUpdateTaskPool pool{loop};  // stopped before the page goes
  TestSupport::RecordingDialogs dialogs;
  TestSupport::ScopedDialogs scoped{dialogs};
  // The GoNextWindow log holds the wParam and string key of each message.
  std::vector<std::pair<int, std::string>> next;
};

}  // namespace Gui::EditorTesting
