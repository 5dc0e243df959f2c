// CEditableDialog: the COM-port field (offered names, proposal, typing timer, default name) and the
// IP list buttons.
#include <boost/lexical_cast.hpp>

#include "gui/core/ActivityLog.h"
#include "gui/core/ConnManager.h"
#include "gui/core/FileChoice.h"
#include "gui/pages/EditableDialog.h"
#include "gui/pages/IpListFile.h"
#include "gui/pages/NavigationTarget.h"
#include "gui/pages/PortOffer.h"
#include "gui/pages/UpdateNiceTable.h"
#include "platform/TextFile.h"

namespace Gui {
namespace {

// "COMn" with n from 1 to 99.
bool IsListedComName(const std::string& port) {
  // Anything not starting with "COM" is rejected, and so is the bare "COM", which would leave
  // nothing to convert. For example, "COM7" gives n = 7 and returns true, while "COM100" returns
  // false.
  if (!port.starts_with("COM") || port.size() == 3)
    return false;
  try {
    // lexical_cast must convert the whole rest of the name. "COM3a" throws and lands in the catch
    // below, so only pure numbers reach the range check.
    const int n = boost::lexical_cast<int>(port.substr(3));
    return n >= 1 && n <= 99;
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
}

}  // namespace

// The rescan comes first so that IsRealComPort and RealComPorts see the devices present now. The
// selector is rebuilt from scratch. If Attach fails, no items or handlers are set up, but
// BeforeUpdate below still runs.
void CEditableDialog::OnPageReady() {
  manager_.RescanComPorts();
  portSelector_ = CPortSelectHelper();
  if (portSelector_.Attach(*this)) {
    // Offers COM1 to COM kLastOfferedCom. It leaves out any port whose users classify as
    // PortUse::Both, and marks each offered port real or not as the manager reports.
    for (int n = 1; n <= kLastOfferedCom; ++n) {
      const std::string name = "COM" + std::to_string(n);
      if (UseOf(manager_.GetPortUsers(name)) != PortUse::Both)
        portSelector_.AddPort(name, manager_.IsRealComPort(name));
    }
    // The manager's real ports come next, so a device name outside the numbered range is offered
    // too, always marked real.
    for (const std::string& name : manager_.RealComPorts())
      if (UseOf(manager_.GetPortUsers(name)) != PortUse::Both)
        portSelector_.AddPort(name, true);
    // A single script call binds all the items added above.
    CallQuietly("select_combo_upate");
    navigationTarget_->SetPortSelector(&portSelector_);
    // A choice made in the drop-down list takes the same path as a typed name, through
    // OnPortChosen.
    navigationTarget_->SetItemHandler([this](const std::string& field, const std::string& value) {
      OnPortChosen(field, value);
      return true;
    });
  }
  // Fills in the selection and the connection name at once, without waiting for the next update.
  BeforeUpdate(0);
}

// Returns AddPort's result, which BeforeUpdate uses to decide whether the script must bind new
// items. Example: COM3 was offered as virtual and a device then appears at COM3. The marks differ,
// so the item is removed and added again as real.
bool CEditableDialog::OfferPort(const std::string& name) {
  // An item keeps its mark only while the port is what the mark says (a device may have come or
  // gone since the item was made).
  const bool real = manager_.IsRealComPort(name);
  const auto& items = portSelector_.Items();
  if (const auto it = items.find(name); it != items.end() && it->second.real != real)
    portSelector_.RemovePort(name);
  return portSelector_.AddPort(name, real);
}

void CEditableDialog::BeforeUpdate(std::int64_t) {
  // Devices come and go: each opening of the page offers those there now.
  manager_.RescanComPorts();
  // "fixed" means the page shows a bound connection: its own port is selected. Otherwise the first
  // free port is proposed.
  const bool fixed = ShowsBoundConnection();
  bool added = false;  // an item was made: the page script must bind it
  std::string port;
  std::string name;
  if (fixed) {
    // A connection that vanished shows an empty port and name.
    if (const ConnectionPtr bound = manager_.FindById(ConnectionId())) {
      port = bound->GetSettings().comPort;
      name = bound->GetName();
    }
    // A numbered COM name or a real device gets an item and is selected. Any other text only goes
    // into the field as its value, with no item.
    if (IsListedComName(port) || manager_.IsRealComPort(port)) {
      added = OfferPort(port);
      portSelector_.SelectPort(port);
    } else {
      portSelector_.SetValue(port);
    }
    // currentPort_ is the port whose default name the name field may still hold; OnPortChosen
    // compares against it.
    currentPort_ = port;
  }
  // The names already listed let OfferPorts report which items to add and which to remove.
  std::vector<std::string> listed;
  for (const auto& item : portSelector_.Items())
    listed.push_back(item.first);
  const PortOffer offer =
      OfferPorts([this](const std::string& n) { return UseOf(manager_.GetPortUsers(n)); },
                 [this](const std::string& n) { return manager_.IsRealComPort(n); }, port,
                 manager_.RealComPorts(), listed);
  for (const std::string& n : offer.add)
    added = OfferPort(n) || added;
  for (const std::string& n : offer.remove)
    portSelector_.RemovePort(n);
  if (added)
    CallQuietly("select_combo_upate");
  if (!fixed) {
    // When nothing is free, the first item is selected. currentPort_ is cleared, so a later choice
    // only replaces a name equal to MakeDefaultName of the empty string.
    if (!offer.firstFree.empty()) {
      portSelector_.SelectPort(offer.firstFree);
      currentPort_ = offer.firstFree;
    } else {
      portSelector_.SelectPort(portSelector_.GetFirstPort());
      currentPort_.clear();
    }
  }
  // An unbound page, or a connection that vanished, gets the default name of the field's current
  // value.
  if (name.empty())
    name = MakeDefaultName(portSelector_.GetValue());
  SetElementValue("connectionName", name);
}

bool CEditableDialog::OnNavigateComplete(const std::string& url) {
  // The navigation target handles its own addresses first; the base class handles all others.
  if (navigationTarget_->Navigate(url))
    return true;
  return CBaseHtmlDlg::OnNavigateComplete(url);
}

void CEditableDialog::OnKey(const Json& event) {
  if (!event.is_object())
    return;
  const std::string type = event.value("type", "");
  const int code = event.value("keyCode", 0);
  // Counts as an edit: a "char" event, or a key release with code 8 or 0x2E. Other keys do not arm
  // the timer.
  const bool edits = type == "char" || (type == "up" && (code == 8 || code == 0x2E));
  if (edits && event.value("active", "") == CPortSelectHelper::kFieldId)
    ArmPortTimer();
}

void CEditableDialog::OnSerialPortClick() {
  // A click on an empty field arms nothing.
  if (!GetElementValue(CPortSelectHelper::kFieldId).empty())
    ArmPortTimer();
}

void CEditableDialog::ArmPortTimer() {
  portTimerArmed_ = true;
  // The callback is OnPortTimer, which clears portTimerArmed_ again.
  timers_->Arm(kPortTimer, typingDelay_, [this] { OnPortTimer(); });
}

void CEditableDialog::OnPortTimer() {
  // Killing the timer makes each arming fire at most once. Empty text is ignored.
  timers_->Kill(kPortTimer);
  portTimerArmed_ = false;
  const std::string text = GetElementValue(CPortSelectHelper::kFieldId);
  if (text.empty())
    return;
  // A typed name may be a device plugged in after the page opened.
  manager_.RescanComPorts();
  // Updates the virtual-port check for the typed text before it is chosen.
  UpdateVirtualPortState(text);
  OnPortChosen(CPortSelectHelper::kFieldId, text);
}

void CEditableDialog::OnPortChosen(const std::string& fieldId, const std::string& port) {
  CallQuietly("HideSelectCombo", {fieldId});
  // This must be computed before currentPort_ changes. Example: the name equals
  // MakeDefaultName("COM3") and the user picks COM5, so the name becomes COM5's default. A name
  // the user typed stays as it is.
  const bool wasDefault = GetElementValue("connectionName") == MakeDefaultName(currentPort_);
  portSelector_.SelectPort(port);
  currentPort_ = port;
  UpdateVirtualPortState(port);
  if (wasDefault)
    SetElementValue("connectionName", MakeDefaultName(portSelector_.GetValue()));
}

void CEditableDialog::UpdateVirtualPortState(const std::string& port) {
  // Nothing changes while editing. Otherwise the isVirtualPort check shows "true" for any port
  // that is not a real device.
  if (IsEditing())
    return;
  const std::string notReal = manager_.IsRealComPort(port) ? "false" : "true";
  CallQuietly("updateCheckStateEx", {"isVirtualPort", notReal, notReal});
}

// ---- the IP list -------------------------------------------------------------------------------

void CEditableDialog::OnIpListButton(const std::string& id) {
  if (id == "load_list") {
    // The list loads raw when the radio value is 0.
    LoadIpList(GetRadioValue(*this) == 0);
  } else if (id == "save_list") {
    SaveIpList();
  } else if (id == "reset_list") {
    // A list of one row or fewer is neither asked about nor cleared.
    if (CountHostRows() <= 1)
      return;
    if (Ask("Do you really want to clear the list?", BoxButtons::YesNo, BoxIcon::Question) !=
        kAnswerYes)
      return;
    CallQuietly("ClearHostList");
    ResizeAndScroll();
  }
}

void CEditableDialog::LoadIpList(bool raw) {
  const std::optional<std::string> path =
      ChooseFile("Load list", FileDialogMode::Open, "", "list", IpListFile::kFilter);
  // A cancelled dialog does nothing. Reading is limited to kMaxBytes; a failure is both logged and
  // shown.
  if (!path)
    return;
  // Read-only: a list file marked read-only loads too.
  const std::optional<std::string> text = Platform::ReadTextFile(*path, IpListFile::kMaxBytes);
  if (!text) {
    LogActivity("Could not read the IP list " + *path);
    Ask("Could not read the IP list file " + *path, BoxButtons::Ok, BoxIcon::Error);
    return;
  }
  // A port no row can hold reads as 0, which Apply refuses with the port text.
  const std::vector<::CHostEntry> hosts = IpListFile::Parse(*text);
  // A file with no hosts leaves the table untouched.
  if (hosts.empty())
    return;
  int count = 0;
  QueueHostTable(count, -1, hosts, raw);
  // The loaded rows mark the page as unsaved.
  SetSaved(false);
}

void CEditableDialog::SaveIpList() {
  const std::optional<std::string> chosen = ChooseFile(
      "Save list", FileDialogMode::Save, IpListFile::kDefaultName, "list", IpListFile::kFilter);
  if (!chosen)
    return;
  std::vector<IpListFile::Row> rows;
  // One batch per row reads host_id_i and port_id_i, starting at 0. The first index where either
  // element is missing ends the list.
  for (uint32_t i = 0;; ++i) {
    DocBatch b;
    const auto host = b.ById("host_id_" + std::to_string(i));
    const auto port = b.ById("port_id_" + std::to_string(i));
    const auto hostValue = b.Get(host, "value");
    const auto portValue = b.Get(port, "value");
    const DocResult r = Document().Run(b);
    if (r.HandleAt(host) == 0 || r.HandleAt(port) == 0)
      break;
    rows.push_back({r.TextAt(hostValue), r.TextAt(portValue)});
  }
  const std::string path = IpListFile::SavePath(*chosen);
  // The text is written through WriteFileAtomic to the path derived by SavePath; a failure is
  // logged and shown.
  const Platform::Result written = Platform::WriteFileAtomic(path, IpListFile::Format(rows));
  if (!written.ok()) {
    LogActivity("Could not save the IP list: " + written.message());
    Ask("Could not save the IP list file " + path, BoxButtons::Ok, BoxIcon::Error);
  }
}

}  // namespace Gui
