// CServerConnDlg: the server editor's fields, update tasks and checks.
#include "gui/pages/ServerConnDlg.h"

#include "gui/core/ConnManager.h"
#include "gui/pages/UpdateControl.h"
#include "gui/pages/UpdateNiceCheckBoxes.h"
#include "gui/pages/Verification.h"

namespace Gui {

// Both protocol radios get empty click handlers so the page's own handling of them is all that
// runs.
CServerConnDlg::CServerConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CEditableDialog(kHtmlId, loop, document, manager, EConnectionType::Server) {
  // The page script alone reacts to the protocol radios.
  OnClick("radio_raw_protocol_0", [] {});
  OnClick("radio_raw_protocol_1", [] {});
}

CServerConnDlg::~CServerConnDlg() = default;

// The protocol control task is queued after the common editor's tasks of the same cycle.
int CServerConnDlg::StartUpdateTasks(int cycle) {
  int count = CEditableDialog::StartUpdateTasks(cycle);
  const ConnectionPtr conn = Manager().FindById(ConnectionId());
  // A page without a connection (a new one) starts on raw; CUpdateControl gets 0 for raw and 1
  // otherwise, the same values GetFromHtml reads back from the radios.
  const bool raw = conn ? conn->GetSettings().isRaw : true;
  QueueUpdateTask(count, UpdateTaskPtr(new CUpdateControl(*this, cycle, raw ? 0 : 1)));
  return count;
}

// A bound connection shows its own settings; otherwise a default record with only the suggested
// listening port filled in.
void CServerConnDlg::UpdateContent(std::int64_t) {
  if (ShowsBoundConnection()) {
    PutToHtml(BoundSettings());
    return;
  }
  CConnectionSettings record;
  record.localPort = Manager().SuggestNetworkPort();
  PutToHtml(record);
}

void CServerConnDlg::PutToHtml(const CConnectionSettings& r) {
  CEditableDialog::PutToHtml(r);
  PutLines("IfDisconnected", r.linesDisconnected);
  PutLines("IfConnected", r.linesConnected);
  PutLines("Telnet", r.telnetLines);
  SetElementValue("tcpPort", std::to_string(r.localPort));
  SetElementValue("maxConnections", std::to_string(r.maxConnections));
  // The client limit also goes into the field's "tmpval" attribute beside its value.
  SetElementAttribute("maxConnections", std::to_string(r.maxConnections), "tmpval");
  PutTcpSessionFields(r);
  // Labels are updated only after every field has been written.
  UpdateLabels();
}

void CServerConnDlg::GetFromHtml(CConnectionSettings& r) {
  CEditableDialog::GetFromHtml(r);
  // With nothing shown, default settings serve as the base that GetTcpSessionFields compares
  // against.
  const CConnectionSettings shown = Shown().value_or(CConnectionSettings());
  // The listening port is parsed from the field's text, while maxConnections is read as an int.
  r.localPort = ForField(
      "tcpPort", [this] { return Verification::ParseNetworkPort(GetElementValue("tcpPort")); });
  r.portOpenCondition = IsElementValueOne("open_real_port");
  r.nagleDisabled = IsElementValueOne("isNagleDisable");
  r.maxConnections = GetElementInt("maxConnections");
  // Radio value 0 means raw, matching the value CUpdateControl puts on the page.
  r.isRaw = GetRadioValue(*this) == 0;
  r.linesDisconnected = ReadLines("IfDisconnected");
  r.linesConnected = ReadLines("IfConnected");
  r.telnetLines = ReadLines("Telnet");
  GetTcpSessionFields(r, shown);
}

// The common editor checks run first, then the server's break timeout, client limit, send modes
// and password.
void CServerConnDlg::Validate(const CConnectionSettings& record) {
  CEditableDialog::Validate(record);
  Verification::CheckBreakTimeout(record);
  Verification::CheckMaxConnections(record);
  Verification::CheckSendModes(record);
  Verification::CheckPassword(record);
}

// Maps each server checkbox id to its record flag, e.g. id_34 to keepAlive and id_31 to encrypt,
// after the common editor's boxes.
void CServerConnDlg::FillCheckBoxes(CUpdateNiceCheckBoxes& task, const CConnectionSettings& r) {
  CEditableDialog::FillCheckBoxes(task, r);
  const std::pair<const char*, bool> boxes[] = {{"open_real_port", r.portOpenCondition},
                                                {"isNagleDisable", r.nagleDisabled},
                                                {"break_activity_checkbox", r.inactivityBreak},
                                                {"id_34", r.keepAlive},
                                                {"dynamic", r.telnetDynamic},
                                                {"paired", r.telnetPaired},
                                                {"id_31", r.encrypt},
                                                {"id_32", r.authenticate}};
  for (const auto& [id, checked] : boxes)
    task.AddCheckBox(id, checked, true);
}

}  // namespace Gui
