// CUdpConnDlg: the UDP editor's fields, update tasks, receive-port timer and checks.
#include "gui/pages/UdpConnDlg.h"

#include <boost/lexical_cast.hpp>

#include "gui/core/ConnManager.h"
#include "gui/pages/UpdateNiceCheckBoxes.h"
#include "gui/pages/Verification.h"

namespace Gui {

CUdpConnDlg::CUdpConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CEditableDialog(kHtmlId, loop, document, manager, EConnectionType::Udp) {
  // The three add-host buttons share one handler, which calls the page script's CloneRow.
  for (const char* id : {"id_16", "id_16_1", "id_16_2"})
    OnClick(id, [this] { OnAddHost(); });
  OnClick("use_another_port", [this] { OnUseAnotherPort(); });
}

// The copy timer's callback captures this page, so the timer is killed before the page goes away.
CUdpConnDlg::~CUdpConnDlg() { Timers().Kill(kCopyTimer); }

// Apply is ignored until the current cycle's update tasks have finished and set pageReady_.
void CUdpConnDlg::Apply(bool goToInfo) {
  if (pageReady_)
    CEditableDialog::Apply(goToInfo);
}

int CUdpConnDlg::StartUpdateTasks(int cycle) {
  // Cleared before any task starts; OnUpdateTasksDone sets it again once all of them have run.
  pageReady_ = false;
  int count = CEditableDialog::StartUpdateTasks(cycle);
  const ConnectionPtr conn = Manager().FindById(ConnectionId());
  // A new page gets an empty host table.
  QueueHostTable(count, cycle, conn ? conn->GetSettings().hosts : std::vector<::CHostEntry>(),
                 true);
  return count;
}

void CUdpConnDlg::OnUpdateTasksDone() {
  SetSaved(true);
  pageReady_ = true;
}

void CUdpConnDlg::UpdateContent(std::int64_t) {
  if (ShowsBoundConnection()) {
    PutToHtml(BoundSettings());
    return;
  }
  CConnectionSettings record;
  record.localPort = Manager().SuggestNetworkPort();
  // A new page keeps whatever COM port the selector's text box already holds.
  record.comPort = PortSelector().GetValue();
  PutToHtml(record);
}

void CUdpConnDlg::OnKey(const Json& event) {
  CEditableDialog::OnKey(event);
  if (!event.is_object())
    return;
  const std::string type = event.value("type", "");
  const int code = event.value("keyCode", 0);
  // A character event, or the key-up of Backspace (8) or Delete (0x2E), counts as an edit.
  const bool edits = type == "char" || (type == "up" && (code == 8 || code == 0x2E));
  // Only edits in port_id_0 arm the copy; re-arming restarts the wait, so the copy runs one
  // TypingDelay after the last keystroke.
  if (edits && event.value("active", "") == "port_id_0")
    Timers().Arm(kCopyTimer, TypingDelay(), [this] { OnCopyTimer(); });
}

void CUdpConnDlg::OnCopyTimer() {
  Timers().Kill(kCopyTimer);
  // With "use another port" ticked, the receive port is the user's own and is not overwritten.
  if (IsElementValueOne("use_another_port"))
    return;
  try {
    // Non-numeric port text throws bad_lexical_cast, which leaves the receive port as it was.
    SetElementValue("udp_income_port", std::to_string(GetElementInt("port_id_0")));
  } catch (const boost::bad_lexical_cast&) {
  }
}

void CUdpConnDlg::OnUseAnotherPort() {
  // Acts only when the box is ticked on a ready page.
  if (!pageReady_ || !IsElementValueOne("use_another_port"))
    return;
  // The click is heard after what the user did next: a receive port typed since the tick stays.
  if (IsReceivePortTyped())
    return;
  try {
    std::vector<::CHostEntry> rows;
    // The first host row's port becomes the receive port; with no rows it stays as it is.
    ReadHostRows(rows, kAllRows);
    if (!rows.empty())
      SetElementValue("udp_income_port", std::to_string(rows.front().port));
  } catch (const boost::bad_lexical_cast&) {
  }
}

bool CUdpConnDlg::IsReceivePortTyped() {
  DocBatch b;
  const auto typed = b.Get(b.ById("udp_income_port"), kTypedMark);
  const Json mark = Document().Run(b)[typed];
  // A non-empty string in the typed mark attribute means the user typed the receive port.
  return mark.is_string() && !mark.get<std::string>().empty();
}

void CUdpConnDlg::OnAddHost() { CallQuietly("CloneRow"); }

void CUdpConnDlg::PutToHtml(const CConnectionSettings& r) {
  CEditableDialog::PutToHtml(r);
  PutLines("IfConnected", r.linesConnected);
  // Without a separate local port, the receive field shows the first host's port; otherwise
  // localPort goes into both the receive field and port_id_0.
  if (!r.hasLocalPort && !r.hosts.empty()) {
    SetElementValue("udp_income_port", std::to_string(r.hosts.front().port));
  } else {
    SetElementValue("udp_income_port", std::to_string(r.localPort));
    SetElementValue("port_id_0", std::to_string(r.localPort));
  }
  UpdateLabels();
}

void CUdpConnDlg::GetFromHtml(CConnectionSettings& r) {
  CEditableDialog::GetFromHtml(r);
  r.hasLocalPort = IsElementValueOne("use_another_port");
  r.localPort = ForField("udp_income_port", [this] {
    return Verification::CheckNetworkPort(GetElementInt("udp_income_port"));
  });
  r.linesConnected = ReadLines("IfConnected");
  // A UDP record is always raw, whatever the page shows.
  r.isRaw = true;
  ReadHostRows(r.hosts, kAllRows);
}

void CUdpConnDlg::Validate(const CConnectionSettings& record) {
  CEditableDialog::Validate(record);
  Verification::CheckRemoteHosts(record);
  Verification::CheckBreakTimeout(record);
  Verification::CheckSendModes(record);
}

void CUdpConnDlg::FillCheckBoxes(CUpdateNiceCheckBoxes& task, const CConnectionSettings& r) {
  CEditableDialog::FillCheckBoxes(task, r);
  // Only the "use another port" box is added beyond the common editor's ones.
  task.AddCheckBox("use_another_port", r.hasLocalPort, true);
}

}  // namespace Gui
