// CClientConnDlg: the client editor's fields, update tasks, protocol switch and checks.
#include "gui/pages/ClientConnDlg.h"

#include "gui/core/ConnManager.h"
#include "gui/pages/JsLaunch.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/UpdateControl.h"
#include "gui/pages/UpdateNiceCheckBoxes.h"
#include "gui/pages/Verification.h"

namespace Gui {

CClientConnDlg::CClientConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CEditableDialog(kHtmlId, loop, document, manager, EConnectionType::Client) {
  // Both protocol radios get their own handler; the three add-server ids below share one.
  OnClick("radio_raw_protocol_0", [this] { OnRawProtocol(); });
  OnClick("radio_raw_protocol_1", [this] { OnTelnetProtocol(); });
  for (const char* id : {"id_16", "id_16_1", "id_16_2"})
    OnClick(id, [this] { OnAddServer(); });
  // A "ScrollUpdate" message to this page's target resizes and scrolls the document.
  loop.On(Target(), PageMessages::ScrollUpdate(), [this](const Message&) -> std::int64_t {
    ResizeAndScroll();
    return 0;
  });
}

CClientConnDlg::~CClientConnDlg() = default;

void CClientConnDlg::Apply(bool goToInfo) {
  // pageReady_ is false from StartUpdateTasks until the tasks are done, so an Apply during a
  // refresh cycle does nothing.
  if (pageReady_)
    CEditableDialog::Apply(goToInfo);
}

int CClientConnDlg::StartUpdateTasks(int cycle) {
  // The base editor's tasks are counted first; the client tasks add to the same count.
  int count = CEditableDialog::StartUpdateTasks(cycle);
  pageReady_ = false;
  const ConnectionPtr conn = Manager().FindById(ConnectionId());
  // An unknown connection gives default settings, which decide the host table and protocol shown.
  const CConnectionSettings record = conn ? conn->GetSettings() : CConnectionSettings();
  QueueHostTable(count, cycle, record.hosts, record.isRaw);
  QueueUpdateTask(count, UpdateTaskPtr(new CUpdateControl(*this, cycle, record.isRaw ? 0 : 1)));
  // rawShown_ follows the record at once, before the tasks have run.
  rawShown_ = record.isRaw;
  return count;
}

void CClientConnDlg::OnUpdateTasksDone() {
  // Reached through EndCycle, also in a cycle without tasks: the form then counts as unchanged and
  // Apply is allowed again.
  SetSaved(true);
  pageReady_ = true;
}

void CClientConnDlg::UpdateContent(std::int64_t) {
  // The scratch connection shows its settings like a bound one; any other case shows the defaults.
  if (ShowsBoundConnection() || ConnectionName() == CConnManager::kScratchName)
    PutToHtml(BoundSettings());
  else
    PutToHtml(CConnectionSettings());
}

void CClientConnDlg::PutToHtml(const CConnectionSettings& r) {
  CEditableDialog::PutToHtml(r);
  SetElementValue("retryConnectEvery", std::to_string(r.reconnectTimeout));
  PutLines("IfDisconnected", r.linesDisconnected);
  PutLines("IfConnected", r.linesConnected);
  PutLines("Telnet", r.telnetLines);
  // With the proxy off the select is set to the value 1.
  SelectOptionByValue("id_23", r.useProxy ? static_cast<int32_t>(r.proxyType) : 1, false);
  SetElementValue("id_24", r.proxyHost);
  SetElementValue("id_25", std::to_string(r.proxyPort));
  SetElementValue("id_28", r.proxyUser);
  SetElementValue("id_29", r.proxyPassword);
  SetElementValue("id_34", r.keepAlive ? "1" : "0");
  PutTcpSessionFields(r);
  SetProtocol(r.isRaw);
  UpdateLabels();
}

void CClientConnDlg::GetFromHtml(CConnectionSettings& r) {
  CEditableDialog::GetFromHtml(r);
  const CConnectionSettings shown = Shown().value_or(CConnectionSettings());
  r.portOpenCondition = IsElementValueOne("connectLocalPortOpened");
  r.nagleDisabled = IsElementValueOne("isNagleDisable");
  r.reconnect = IsElementValueOne("isConnectEvery");
  // A non-numeric text throws here, leaving `r` only partly filled.
  r.reconnectTimeout = GetElementInt("retryConnectEvery");
  // Radio value 0 means raw; since GetRadioValue yields 0 on any failure, a failed read also
  // counts as raw.
  r.isRaw = GetRadioValue(*this) == 0;
  r.linesDisconnected = ReadLines("IfDisconnected");
  r.linesConnected = ReadLines("IfConnected");
  r.telnetLines = ReadLines("Telnet");
  r.useProxy = IsElementValueOne("id_21");
  if (r.useProxy) {
    try {
      // A selection that cannot be read as a number gives EProxyType::None.
      r.proxyType = static_cast<EProxyType>(GetSelectInt("id_23"));
    } catch (const std::exception&) {
      r.proxyType = EProxyType::None;
    }
  }
  r.proxyHost = GetElementValue("id_24");
  const int32_t proxyPort = GetElementInt("id_25");
  // With the proxy on, the port goes through ForField and CheckNetworkPort; with it off, only a
  // value from 1 to 65535 is taken, so 0 or 70000 leaves r.proxyPort as it was.
  if (r.useProxy)
    r.proxyPort = ForField("id_25", [proxyPort] { return Verification::CheckNetworkPort(proxyPort); });
  else if (proxyPort >= 1 && proxyPort <= 65535)
    r.proxyPort = static_cast<uint16_t>(proxyPort);
  r.proxyDns = IsElementValueOne("id_30");
  r.proxyAuth = IsElementValueOne("id_26");
  // Without authentication the user and password keep the values `r` already had.
  if (r.proxyAuth) {
    r.proxyUser = GetElementValue("id_28");
    r.proxyPassword = GetElementValue("id_29");
  }
  GetTcpSessionFields(r, shown);
  ReadHostRows(r.hosts, kAllRows);
}

void CClientConnDlg::Validate(const CConnectionSettings& record) {
  CEditableDialog::Validate(record);
  // The common editor checks run first, then the client ones, in this order.
  Verification::CheckRemoteHosts(record);
  Verification::CheckHostNames(record);
  Verification::CheckPassword(record);
  Verification::CheckBreakTimeout(record);
  Verification::CheckSendModes(record);
}

void CClientConnDlg::FillCheckBoxes(CUpdateNiceCheckBoxes& task, const CConnectionSettings& r) {
  CEditableDialog::FillCheckBoxes(task, r);
  const std::pair<const char*, bool> boxes[] = {{"connectLocalPortOpened", r.portOpenCondition},
                                                {"isNagleDisable", r.nagleDisabled},
                                                {"isConnectEvery", r.reconnect},
                                                {"id_21", r.useProxy},
                                                {"id_30", r.proxyDns},
                                                {"id_26", r.proxyAuth},
                                                {"dynamic", r.telnetDynamic},
                                                {"paired", r.telnetPaired},
                                                {"id_34", r.keepAlive},
                                                {"break_activity_checkbox", r.inactivityBreak},
                                                {"id_32", r.authenticate},
                                                {"id_31", r.encrypt}};
  // Every box is added with the third argument true.
  for (const auto& [id, checked] : boxes)
    task.AddCheckBox(id, checked, true);
}

bool CClientConnDlg::SetProtocol(bool raw) {
  try {
    // "setprotocol" takes "0" for raw and "1" for Telnet, the same values given to CUpdateControl
    // in StartUpdateTasks.
    JsLaunch::Call(Document(), "setprotocol", {raw ? "0" : "1"});
  } catch (const std::exception&) {
    return false;
  }
  rawShown_ = raw;
  return true;
}

void CClientConnDlg::OnRawProtocol() {
  // Only from Telnet; when raw is already shown, nothing is called.
  if (!rawShown_)
    SetProtocol(true);
}

void CClientConnDlg::OnTelnetProtocol() {
  // Goes on only when the page is ready, the radio already reads 1 and the page still shows raw.
  if (!pageReady_ || GetRadioValue(*this) == 0 || !rawShown_)
    return;
  BoxAnswer answer = kAnswerYes;
  // With one server row or none there is no question; Yes switches to Telnet, and No sets raw
  // back.
  if (CountHostRows() > 1)
    answer = Ask(kTelnetQuestion, BoxButtons::YesNo, BoxIcon::Information);
  SetProtocol(answer != kAnswerYes);
}

void CClientConnDlg::OnAddServer() {
  // A Telnet selection adds no row.
  if (GetRadioValue(*this) == 1)
    return;
  CallQuietly("CloneRow");
  ResizeAndScroll();
}

}  // namespace Gui
