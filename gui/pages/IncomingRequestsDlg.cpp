// CIncomingRequestsDlg: the incoming mirror requests: the policy and the table of requests waiting
// for an answer.
#include "gui/pages/IncomingRequestsDlg.h"

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Common/XmlWriter.h"
#include "gui/core/ActivityLog.h"
#include "gui/core/ConnManager.h"
#include "gui/core/Dialogs.h"
#include "gui/pages/JsLaunch.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/PageType.h"
#include "platform/WholeNumber.h"

namespace Gui {

namespace {

// Attribute escaping; it is used for every text from the other machine, both in ids and in cells.
std::string Escaped(std::string_view text) {
  std::string out;
  Common::AppendEscapedAttribute(out, text);
  return out;
}

std::string TableHead(const char* tableClass) {
  // Four-column head. The class differs between the empty table ("param_table2") and the request
  // list ("param_table").
  return std::string(
             "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" class=\"") +
         tableClass +
         "\">\n<thead>\n<tr class=\"tr_header\">\n"
         "\t<th scope=\"col\" align=\"left\">Type</th>\n"
         "\t<th scope=\"col\" align=\"left\">Port</th>\n"
         "\t<th scope=\"col\" align=\"left\">[Remote Host:]TCP port</th>\n"
         "\t<th scope=\"col\" align=\"left\">Protocol</th>\n"
         "</tr>\n\t</thead>\n<tbody>\n";
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Strings of different lengths are unequal. Only A to Z are lowered, so "#Accept" equals
  // "#accept" but other bytes must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A leading space and the code; for example, code 5 gives " 5".
std::string FailureCode(const CRunTimeException& e) { return FormatText(" %d", e.code); }

}  // namespace

CIncomingRequestsDlg::CIncomingRequestsDlg(UiLoop& loop, PageDocument& document,
                                           CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {
  // The three radios send the option values 1, 2 and 3.
  OnClick("RadioGroup1_0", [this] { OnPolicyRadio(1); });
  OnClick("RadioGroup1_1", [this] { OnPolicyRadio(2); });
  OnClick("RadioGroup1_2", [this] { OnPolicyRadio(3); });
  OnClick("cancel", [this] { OnDecline(); });
  OnClick("accept", [this] { OnAcceptRequest(); });
  OnClick("editCon", [this] { OnEditRequest(); });
}

CIncomingRequestsDlg::~CIncomingRequestsDlg() = default;

void CIncomingRequestsDlg::Apply(bool) {}

std::string CIncomingRequestsDlg::EmptyTable() {
  return TableHead("param_table2") +
         "<tr>\n<td colspan=\"4\" align=\"center\">No incoming "
         "connections</td>\n</tr>\n</tbody>\n</table>";
}

std::string CIncomingRequestsDlg::RequestTable(const std::vector<Request>& requests) {
  std::string html = TableHead("param_table");
  for (const auto& [kind, r] : requests) {
    // The row id is the escaped request name, which the selection and HideRow use later.
    html += "<tr id=\"" + Escaped(r.name) + "\">\n<td ";
    // Any kind that is neither Server nor Client is shown as UDP.
    if (kind == EConnectionType::Server) {
      html += "hosttype=\"server\">Server</td>";
    } else if (kind == EConnectionType::Client) {
      html += "hosttype=\"client\">Client</td>";
    } else {
      html += "hosttype=\"udp\">UDP</td>";
    }
    html += std::string("<td  port=\"") + (r.isVirtual ? "virtual" : "real") + "\">" +
            Escaped(r.comPort) + " " + (r.isVirtual ? "[Virtual]" : "[Real]") + "</td>";
    html += "<td>";
    // A server shows its local port. The others show the first host as "name:port", or nothing
    // when there are no hosts.
    if (kind == EConnectionType::Server) {
      html += std::to_string(r.localPort);
    } else if (!r.hosts.empty()) {
      html += Escaped(r.hosts.front().name) + ":" + std::to_string(r.hosts.front().port);
    }
    html += "</td>";
    html += std::string("<td protocol=\"") + (r.isRaw ? "raw\">RAW" : "telnet\">Telnet") + "</td>";
    html += "</tr>\n";
  }
  return html + "</tbody>\n</table>";
}

void CIncomingRequestsDlg::OnInitDialog() {
  // Only runs while the link is up. The value is discarded; a CRunTimeException is logged with its
  // code, and any other std::exception is dropped.
  if (!manager_.IsLinkUp()) return;
  try {
    (void)manager_.GetOption(kOption, std::nullopt);
  } catch (const CRunTimeException& e) {
    LogActivity("Settings were not retrieved from the service. Error" + FailureCode(e));
  } catch (const std::exception&) {
  }
}

void CIncomingRequestsDlg::OnPageReady() {
  // Runs OnInitDialog once per page object, however often the page becomes ready.
  if (initialised_) return;
  initialised_ = true;
  OnInitDialog();
}

void CIncomingRequestsDlg::BindItems() {
  try {
    JsLaunch::Call(Document(), "bind_all_items");
  } catch (const JsLaunch::CJsLaunchException& e) {
    LogActivity(e.what());
  }
}

void CIncomingRequestsDlg::UpdateContent(std::int64_t) {
  try {
    if (!manager_.IsLinkUp()) {
      // With the link down, the table is left as it is and only its rows are bound again.
      BindItems();
    } else {
      std::vector<Request> list = manager_.RequestList("GETMIRRORLIST");
      // One batch: the page runs it as one task, so no click of the user falls between the new
      // table and the binding of its rows (such a click would be lost).
      DocBatch b;
      b.SetHtml(b.ById(kTableId), list.empty() ? EmptyTable() : RequestTable(list));
      const auto bound = b.Call("bind_all_items");
      JsLaunch::Checked(PageDocument::CallResult(Document().Run(b), bound), "bind_all_items");
      // An empty reply keeps the previous requests_, so EditRequest still searches the last
      // non-empty list.
      if (!list.empty()) requests_ = std::move(list);
      const auto value = Platform::WholeNumber<int>(manager_.GetOption(kOption, std::nullopt));
      // An option that is not a whole number, or is -1, leaves the radios as they are.
      if (value && *value != -1)
        JsLaunch::Call(Document(), "setradioval", {"RadioGroup1", std::to_string(*value)});
    }
  } catch (const JsLaunch::CJsLaunchException& e) {
    LogActivity(e.what());
  } catch (const CRunTimeException& e) {
    LogActivity("Not all information was retrieved from the service. Error " + FailureCode(e));
  } catch (const std::exception&) {
  }
  // Runs even after a failure.
  ResizeAndScroll();
}

std::optional<std::string> CIncomingRequestsDlg::SelectedRequest() {
  try {
    const Json id = JsLaunch::Call(Document(), "gettableselectrow", {kTableId});
    // A non-string or empty id means no selection.
    if (id.is_string() && !id.get<std::string>().empty()) return id.get<std::string>();
  } catch (const JsLaunch::CJsLaunchException& e) {
    LogActivity(e.what());
  }
  return std::nullopt;
}

void CIncomingRequestsDlg::HideRow(const std::string& name) {
  // Hides the row whose id is the name, then binds the rows again.
  SetElementAttribute(name, "hide", "class");
  BindItems();
}

bool CIncomingRequestsDlg::Answer(bool accept, const std::string& name) {
  // Starts from the fixed failure text; the service's own message, when present, is appended.
  std::string text = kAnswerFailedText;
  try {
    manager_.AnswerMirrorRequestChecked(accept, name);
    return true;
  } catch (const CRunTimeException& e) {
    if (!e.wideMessage.empty()) text += " " + e.wideMessage;
  } catch (const std::exception&) {
  }
  LogActivity(text);
  // Every failure is both logged and shown before false is returned.
  Dialogs().MessageBox(text, kBoxCaption, BoxButtons::Ok, BoxIcon::Error);
  return false;
}

void CIncomingRequestsDlg::AnswerSelected(bool accept) {
  const auto name = SelectedRequest();
  if (!name) return;
  if (Answer(accept, *name)) HideRow(*name);
}

void CIncomingRequestsDlg::OnAcceptRequest() { AnswerSelected(true); }

void CIncomingRequestsDlg::OnDecline() { AnswerSelected(false); }

void CIncomingRequestsDlg::OnEditRequest() {
  const auto name = SelectedRequest();
  if (name) EditRequest(*name);
}

void CIncomingRequestsDlg::EditRequest(const std::string& name) {
  try {
    // Every request with this name is handled. The copy gets a new connection name, and a
    // temporary connection is set up under the mirror key (prefix plus name).
    for (const auto& [kind, settings] : requests_) {
      if (settings.name != name) continue;
      const std::string key = std::string(CConnManager::kMirrorKeyPrefix) + name;
      CConnectionSettings copy = settings;
      manager_.MakeConnectionName(copy, kind, true);
      manager_.ResetTempConnection(copy, Common::CConnID(key), kind);
      const auto selected = SelectedRequest();
      // Without a selection, no page switch or answer happens for this request.
      if (!selected) continue;
      if (MainWindow() != 0)
        Loop().Send(MainWindow(), Message{PageMessages::GoNextWindow(), kPageEditMirrored, 0, key});
      if (Answer(false, *selected)) HideRow(*selected);
    }
  } catch (const std::exception& e) {
    LogActivity(e.what());
  }
}

bool CIncomingRequestsDlg::OnNavigateComplete(const std::string& url) {
  const size_t hash = url.find('#');
  // An address without '#' goes to the base. With '#' but no selection, it is still taken as
  // handled.
  if (hash == std::string::npos) return CBaseHtmlDlg::OnNavigateComplete(url);
  const auto name = SelectedRequest();
  if (!name) return true;
  // The command includes the '#'; for example, "x.html#Accept" gives "#Accept", which matches
  // "#accept".
  const std::string_view command = std::string_view(url).substr(hash);
  if (EqualsIgnoringAsciiCase(command, "#edit")) {
    EditRequest(*name);
  } else if (EqualsIgnoringAsciiCase(command, "#accept")) {
    if (Answer(true, *name)) HideRow(*name);
  } else if (EqualsIgnoringAsciiCase(command, "#decline")) {
    if (Answer(false, *name)) HideRow(*name);
  }
  return true;
}

void CIncomingRequestsDlg::OnPolicyRadio(int value) {
  try {
    // The value is sent as text; any failure is swallowed.
    manager_.SetOption(std::to_string(value));
  } catch (const std::exception&) {
    // The radio stays as the user set it.
  }
}

}  // namespace Gui
