// CEditableDialog: field mapping, styled selects, packet options, host rows, labels, Apply and
// Discard.
#include "gui/pages/EditableDialog.h"

#include <algorithm>

#include <boost/lexical_cast.hpp>

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Common/ServiceErrorText.h"
#include "gui/core/ActivityLog.h"
#include "gui/core/ConnManager.h"
#include "gui/core/Dialogs.h"
#include "gui/pages/JsLaunch.h"
#include "gui/pages/NavigationTarget.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/PageType.h"
#include "gui/pages/UpdateNiceCheckBoxes.h"
#include "gui/pages/Verification.h"

namespace Gui {
namespace {

// The packet options: check box, its parameter field and the send mode.
struct PacketOption {
  // Id of the check box. Its number field has the same id followed by "_param".
  const char* box;
  // The send mode number stored in CSendMode.
  int32_t mode;
};
// ReadPacketOptions appends send modes in this order.
constexpr PacketOption kPacketOptions[] = {{"options_add_pause", 1},
                                           {"options_sending_wait", 2},
                                           {"options_send_out", 3},
                                           {"options_send_data", 4}};

// Returns nullptr for a mode not in the table, and the callers then skip that mode.
const char* PacketBox(int32_t mode) {
  for (const PacketOption& o : kPacketOptions)
    if (o.mode == mode)
      return o.box;
  return nullptr;
}

// Example: 3,000,000 s times 1000 is 3,000,000,000 ms, which is stored as INT32_MAX (2147483647).
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Bounds the sibling walk that FindLinks queues in a single batch.
constexpr size_t kMostSiblings = 8;  // siblings walked to find a styled select's option list

}  // namespace

CEditableDialog::CEditableDialog(int htmlId, UiLoop& loop, PageDocument& document,
                                 CConnManager& manager, EConnectionType kind)
    : CBaseHtmlDlg(htmlId, loop, document),
      manager_(manager),
      kind_(kind),
      navigationTarget_(std::make_unique<CNavigationTarget>(this)),
      loopTimers_(loop, Target()),
      timers_(&loopTimers_) {
  // "edit" applies and goes on to the info page, "accept" discards, and the host-list buttons pass
  // their own id.
  OnClick("edit", [this] { Apply(true); });
  OnClick("accept", [this] { Discard(); });
  OnClick("leave", [this] { Leave(); });
  OnClick("serial_port_id_19", [this] { OnSerialPortClick(); });
  for (const char* id : {"load_list", "save_list", "reset_list"})
    OnClick(id, [this, id] { OnIpListButton(id); });
}

CEditableDialog::~CEditableDialog() {
  timers_->Kill(kPortTimer);
  navigationTarget_.reset();
}

bool CEditableDialog::IsModified() {
  // A refresh still filling the page in ends by marking it saved (OnUpdateTasksDone); the marks its
  // own steps leave meanwhile (a protocol radio or a check box set by a click) are not the user's.
  if (TasksStarted() != TasksFinished())
    return false;
  DocBatch b;
  const auto text = b.GetText(b.ById("change_status"));
  // The page keeps its own mark in the text of "change_status": "1" means unsaved, and anything
  // else counts as saved.
  return Document().Run(b).TextAt(text) == "1";
}

void CEditableDialog::SetSaved(bool saved) {
  DocBatch b;
  b.SetText(b.ById("change_status"), saved ? "0" : "1");
  Document().Run(b);
}

bool CEditableDialog::ShowsBoundConnection() const {
  // Example: a key made of kMirrorKeyPrefix and at least one more character counts as bound even
  // outside edit mode. The prefix alone does not count.
  const std::string& key = ConnectionId().Text();
  return editing_ || pageType_ == kPageEditMirrored ||
         (key.size() > CConnManager::kMirrorKeyPrefix.size() &&
          key.starts_with(CConnManager::kMirrorKeyPrefix));
}

CConnectionSettings CEditableDialog::BoundSettings() const {
  const ConnectionPtr conn = manager_.FindById(ConnectionId());
  // A key that is no longer in the manager gives default settings.
  return conn ? conn->GetSettings() : CConnectionSettings();
}

// ---- styled selects ----------------------------------------------------------------------------

namespace {

struct SelectLinks {
  // Stays 0 when the box element is missing, and the other fields are then left at their defaults.
  Handle box = 0;
  bool readonly = false;
  Json value;                 // the box's own "value"
  std::vector<Handle> links;  // the option links in order
};

// The option links beside a styled select's box: the first sibling after the box's parent that is
// a list of links (or whose first child is one).
SelectLinks FindLinks(PageDocument& doc, const std::string& id) {
  SelectLinks found;
  DocBatch b;
  const auto box = b.ById(id);
  const auto readonly = b.Get(box, "readonly");
  const auto value = b.Get(box, "value");
  std::vector<DocBatch::Ref> siblings;
  // The walk starts from the box's parent, since the option list sits beside the parent and not
  // beside the box.
  DocBatch::Target at = b.Parent(box);
  struct Candidate {
    DocBatch::Ref list;
    DocBatch::Ref probe;  // "value" of the list's first item's first child: text for a link
  };
  std::vector<Candidate> candidates;
  // All kMostSiblings steps are queued without knowing how many siblings exist. Steps past the
  // last sibling are rejected by the HandleAt check below.
  for (size_t i = 0; i < kMostSiblings; ++i) {
    const auto sibling = b.NextElement(at);
    at = sibling;
    // Each sibling is tried first as the list itself and then through its first child, so a
    // wrapped list is found too.
    candidates.push_back({sibling, b.Get(b.FirstElement(b.FirstElement(sibling)), "value")});
    const auto inner = b.FirstElement(sibling);
    candidates.push_back({inner, b.Get(b.FirstElement(b.FirstElement(inner)), "value")});
  }
  const DocResult r = doc.Run(b);
  found.box = r.HandleAt(box);
  if (found.box == 0)
    return found;
  found.readonly = r[readonly].is_boolean() && r[readonly].get<bool>();
  found.value = r[value];
  Handle list = 0;
  for (const Candidate& c : candidates)
    if (r.HandleAt(c.list) != 0 && r[c.probe].is_string()) {
      list = r.HandleAt(c.list);
      break;
    }
  if (list == 0)
    return found;
  // The children and their first elements take two more script runs, since their handles are known
  // only after each run.
  DocBatch items;
  const auto kids = items.Children(list);
  const DocResult k = doc.Run(items);
  if (!k[kids].is_array())
    return found;
  DocBatch firsts;
  std::vector<DocBatch::Ref> refs;
  for (const Json& li : k[kids])
    if (li.is_number_integer())
      refs.push_back(firsts.FirstElement(li.get<Handle>()));
  const DocResult f = doc.Run(firsts);
  for (const auto& ref : refs)
    if (f.HandleAt(ref) != 0)
      found.links.push_back(f.HandleAt(ref));
  return found;
}

}  // namespace

std::string CEditableDialog::GetSelectValue(const std::string& id) {
  SelectLinks select = FindLinks(Document(), id);
  if (select.box == 0)
    return {};
  // A read-only select keeps its choice on the link whose class contains "selected", and that
  // link's value wins over the box's own.
  if (select.readonly && !select.links.empty()) {
    DocBatch b;
    std::vector<std::pair<DocBatch::Ref, DocBatch::Ref>> refs;
    for (Handle link : select.links)
      refs.emplace_back(b.Get(link, "class"), b.Get(link, "value"));
    const DocResult r = Document().Run(b);
    for (const auto& [cls, value] : refs)
      if (r.TextAt(cls).find("selected") != std::string::npos && r[value].is_string())
        return r[value].get<std::string>();
  }
  // When there is no selected link, or the box is editable, the box's value is used. A non-string
  // value gives the empty text.
  return select.value.is_string() ? select.value.get<std::string>() : std::string();
}

int32_t CEditableDialog::GetSelectInt(const std::string& id) {
  try {
    return boost::lexical_cast<int32_t>(GetSelectValue(id));
  } catch (const boost::bad_lexical_cast&) {
    // The field is recorded before the rethrow, so Apply's bad_lexical_cast handler can name and
    // focus it.
    SetNonNumericField(id);
    throw;
  }
}

void CEditableDialog::SelectOptionByValue(const std::string& id, int32_t value, bool showNumber) {
  SelectLinks select = FindLinks(Document(), id);
  if (select.box == 0)
    return;
  DocBatch read;
  struct Refs {
    DocBatch::Ref value, cls, text;
  };
  std::vector<Refs> refs;
  for (Handle link : select.links)
    refs.push_back({read.Get(link, "value"), read.Get(link, "class"), read.GetText(link)});
  const DocResult r = Document().Run(read);
  DocBatch write;
  bool any = false;
  for (size_t i = 0; i < select.links.size(); ++i) {
    if (!r[refs[i].value].is_string())
      continue;
    int32_t number = 0;
    try {
      number = boost::lexical_cast<int32_t>(r[refs[i].value].get<std::string>());
    } catch (const boost::bad_lexical_cast&) {
      // Options with non-numeric values are neither marked nor cleared.
      continue;
    }
    const bool matched = number == value;
    const std::string cls = r.TextAt(refs[i].cls);
    // The matching option's class is overwritten with "selected". On other options, only a class
    // that is exactly "selected" is cleared.
    if (matched)
      write.Set(select.links[i], "class", "selected");
    else if (cls == "selected")
      write.Set(select.links[i], "class", "");
    if (matched) {
      write.Set(select.box, "value", r.TextAt(refs[i].text));
      any = true;
    }
  }
  // Example: baudrate 14400 with no such option. With showNumber set, the box shows "14400", and
  // any previously selected option is cleared above.
  if (!any && showNumber)
    write.Set(select.box, "value", std::to_string(value));
  // Nothing runs when no option had to change and no number is shown.
  if (write.Size() != 0)
    Document().Run(write);
}

// ---- record <-> page ---------------------------------------------------------------------------

int32_t CEditableDialog::ReadSeconds(const std::string& id, int32_t shownMs) {
  const int64_t seconds = GetElementInt(id);
  // Example: shownMs 1500 is displayed as "1". If the field still reads 1, the 1500 is kept
  // instead of becoming 1000. Any other value becomes seconds times 1000, clamped to 32 bits.
  if (shown_ && seconds == shownMs / 1000)
    return shownMs;
  return Clamp32(seconds * 1000);
}

void CEditableDialog::PutTcpSessionFields(const CConnectionSettings& r) {
  SetElementValue("id_33", r.authPassword);
  // Milliseconds are shown as whole seconds, truncated. ReadSeconds restores the exact value for a
  // field left untouched.
  SetElementValue("id_4", std::to_string(r.keepAliveTime / 1000));
  SetElementValue("id_5", std::to_string(r.keepAliveInterval / 1000));
  SetElementValue("break_activity_timeout", std::to_string(r.inactivityTimeout / 1000));
}

void CEditableDialog::GetTcpSessionFields(CConnectionSettings& r,
                                          const CConnectionSettings& shown) {
  r.encrypt = IsElementValueOne("id_31");
  r.authenticate = IsElementValueOne("id_32");
  r.authPassword = GetElementValue("id_33");
  r.keepAlive = IsElementValueOne("id_34");
  r.keepAliveTime = ReadSeconds("id_4", shown.keepAliveTime);
  r.keepAliveInterval = ReadSeconds("id_5", shown.keepAliveInterval);
  r.inactivityBreak = IsElementValueOne("break_activity_checkbox");
  r.inactivityTimeout = ReadSeconds("break_activity_timeout", shown.inactivityTimeout);
  r.telnetDynamic = IsElementValueOne("dynamic");
  r.telnetPaired = IsElementValueOne("paired");
}

void CEditableDialog::GetFromHtml(CConnectionSettings& record) {
  record.name = GetElementValue("connectionName");
  if (record.name.size() > kMaxNameLength) {
    // Cut at a character boundary: never leave half of a UTF-8 sequence.
    size_t cut = kMaxNameLength;
    // Example: if the byte at the cut is the second byte of a two-byte sequence, cut steps back to
    // its lead byte, and resize drops the whole character.
    while (cut > 0 && (static_cast<unsigned char>(record.name[cut]) & 0xC0) == 0x80)
      --cut;
    record.name.resize(cut);
    // The field is rewritten so that the page shows the name that will be saved.
    SetElementValue("connectionName", record.name);
  }
  record.isVirtual = IsElementValueOne("isVirtualPort");
  record.strictBaudrate = IsElementValueOne("isBaudrateStricted");
  record.comPort = GetElementValue("id_19");
  record.baudRate = GetElementInt("baudrate");
  record.dataBits = GetElementInt("dataBits");
  record.flowControl = GetSelectInt("flowControl");
  record.parity = GetSelectInt("parity");
  record.stopBits = GetSelectInt("stopBits");
  // The buffer field exists only on some pages. Without it, the record keeps its buffer settings.
  if (Document().ElementById("buffer-size") != 0) {
    const int64_t kib = GetElementInt("buffer-size");
    const int64_t bytes = std::clamp<int64_t>(kib * 1024, 0, kMaxPortBuffer);
    // A buffer the field still shows unchanged keeps its exact size.
    const bool unchanged =
        shown_ && shown_->portBuffer && kib == shown_->portBufferMax / 1024 && kib != 0;
    record.portBufferMax = unchanged ? shown_->portBufferMax : static_cast<int32_t>(bytes);
    record.portBuffer = record.portBufferMax != 0;
  }
  // The UDP page has no access selects: its record keeps the modes it had.
  if (Document().ElementById("writeAccess") != 0)
    record.writeAccess = GetSelectInt("writeAccess");
  if (Document().ElementById("readAccess") != 0)
    record.readAccess = GetSelectInt("readAccess");
  // Send modes are appended, so the record must arrive without any.
  ReadPacketOptions(record);
}

void CEditableDialog::ReadPacketOptions(CConnectionSettings& record) {
  for (const PacketOption& o : kPacketOptions)
    if (IsElementValueOne(o.box))
      record.sendModes.push_back(CSendMode{o.mode, GetElementInt(std::string(o.box) + "_param")});
}

void CEditableDialog::PutToHtml(const CConnectionSettings& record) {
  // The record is kept so that ReadSeconds and the buffer check can compare the fields with it on
  // the next read.
  shown_ = record;
  CallQuietly("scroll_to_top");
  SetElementValue("buffer-size",
                  std::to_string(record.portBuffer ? record.portBufferMax / 1024 : 0));
  SelectOptionByValue("writeAccess", record.writeAccess, false);
  SelectOptionByValue("readAccess", record.readAccess, false);
  // Only the baud rate passes showNumber, so a rate that has no option in the list still appears
  // in the box.
  SelectOptionByValue("baudrate", record.baudRate, true);
  SelectOptionByValue("dataBits", record.dataBits, false);
  SelectOptionByValue("flowControl", record.flowControl, false);
  SelectOptionByValue("parity", record.parity, false);
  SelectOptionByValue("stopBits", record.stopBits, false);
  // Only the parameter fields are written here. The check boxes are set by the task that
  // FillCheckBoxes fills.
  for (const CSendMode& mode : record.sendModes)
    if (const char* box = PacketBox(mode.mode))
      SetElementValue(std::string(box) + "_param", std::to_string(mode.param));
}

void CEditableDialog::ReadHostRows(std::vector<::CHostEntry>& hosts, uint32_t mostRows) {
  hosts.clear();
  hostRows_.clear();
  // Rows are read from 0 until a host field is missing or mostRows hosts are collected, and each
  // row is a separate script run.
  for (uint32_t row = 0; hosts.size() < mostRows; ++row) {
    DocBatch b;
    const auto host = b.ById("host_id_" + std::to_string(row));
    const auto hostValue = b.Get(host, "value");
    const auto portValue = b.Get(b.ById("port_id_" + std::to_string(row)), "value");
    const DocResult r = Document().Run(b);
    if (r.HandleAt(host) == 0)
      break;
    // A row without string values is skipped, but the row number still advances, so hostRows_ maps
    // each host's index to its page row.
    if (!r[hostValue].is_string() || !r[portValue].is_string())
      continue;
    int32_t port = 0;
    try {
      port = boost::lexical_cast<int32_t>(r[portValue].get<std::string>());
    } catch (const boost::bad_lexical_cast&) {
      // The port field is recorded before the rethrow, for Apply's handler.
      SetNonNumericField("port_id_" + std::to_string(row));
      throw;
    }
    hosts.push_back(::CHostEntry{r[hostValue].get<std::string>(), port});
    hostRows_.push_back(row);
  }
}

uint32_t CEditableDialog::CountHostRows() {
  DocBatch b;
  const auto total = b.Get(b.ById("server_item_table"), "total");
  const DocResult r = Document().Run(b);
  // Example: "total" reading "2" gives 3 rows. A missing or non-numeric attribute gives 1.
  if (!r[total].is_string())
    return 1;
  try {
    return static_cast<uint32_t>(boost::lexical_cast<int32_t>(r[total].get<std::string>())) + 1;
  } catch (const boost::bad_lexical_cast&) {
    return 1;
  }
}

void CEditableDialog::FillCheckBoxes(CUpdateNiceCheckBoxes& task,
                                     const CConnectionSettings& record) {
  if (!ShowsBoundConnection()) {
    // Set now, not by the task: the user may type another port before the task runs, and the
    // box must follow the port the field shows last.
    UpdateVirtualPortState(portSelector_.GetValue());
  } else {
    // For a shown connection, the box follows the record's isVirtual.
    task.AddCheckBox("isVirtualPort", record.isVirtual,
                     !record.isVirtual || manager_.IsRealComPort(record.comPort));
  }
  task.AddCheckBox("isBaudrateStricted", record.strictBaudrate, true);
  // Every packet box is queued unchecked, and then queued again checked for each mode the record
  // holds.
  for (const PacketOption& o : kPacketOptions)
    task.AddCheckBox(o.box, false, true);
  for (const CSendMode& mode : record.sendModes)
    if (const char* box = PacketBox(mode.mode))
      task.AddCheckBox(box, true, true);
}

void CEditableDialog::Validate(const CConnectionSettings& record) {
  // An empty connection name is passed as no old name.
  const std::optional<std::string> oldName =
      ConnectionName().empty() ? std::nullopt : std::optional<std::string>(ConnectionName());
  const ConnectionPtr edited = manager_.FindById(ConnectionId());
  Verification::CheckConnection(record, oldName, editing_, edited, manager_);
  try {
    Verification::CheckVirtualPort(record, edited, manager_);
  } catch (const Verification::CVerifyException&) {
    // The port became real after the box was set: the box follows it, so that the next Create
    // makes the real-port connection.
    UpdateVirtualPortState(record.comPort);
    throw;
  }
}

int CEditableDialog::StartUpdateTasks(int cycle) {
  Common::Ptr<CUpdateNiceCheckBoxes> task(new CUpdateNiceCheckBoxes(*this, cycle));
  // A page for a new connection starts its check boxes from default settings.
  const CConnectionSettings record =
      ShowsBoundConnection() ? BoundSettings() : CConnectionSettings();
  FillCheckBoxes(*task, record);
  int count = 0;
  QueueUpdateTask(count, task);
  return count;
}

void CEditableDialog::UpdateLabels() {
  // Without a connection, either because the page is not editing or because the connection left
  // the manager, the create labels are shown.
  const ConnectionPtr conn = editing_ ? manager_.FindById(ConnectionId()) : nullptr;
  DocBatch b;
  if (!conn) {
    b.SetHtml(b.ById("apply2"), "Create connection");
    b.SetHtml(b.ById("discart2"), "Cancel");
    b.SetText(b.ById("label_conn"), "Create new " + GetTypeTitle());
  } else {
    b.SetHtml(b.ById("apply2"), "Apply changes");
    b.SetHtml(b.ById("discart2"), "Discard changes");
    // The name is the user's text: written as text, never as markup.
    b.SetText(b.ById("label_conn"), "Edit  " + GetTypeTitle() + " \"" + conn->GetName() + "\"");
  }
  Document().Run(b);
}

// ---- Apply and Discard -------------------------------------------------------------------------

void CEditableDialog::GoNext(int pageType, const std::string& key) {
  if (MainWindow() != 0)
    Loop().Send(MainWindow(), Message{PageMessages::GoNextWindow(),
                                      static_cast<std::uint64_t>(pageType), 0, key});
}

void CEditableDialog::CallQuietly(const std::string& function,
                                  const std::vector<std::string>& args) {
  // Any std::exception from the script call is dropped, and the caller gets no result either way.
  try {
    JsLaunch::Call(Document(), function, args);
  } catch (const std::exception&) {
  }
}

void CEditableDialog::AwaitOutcome(const std::string& name, bool update) {
  LogActivity("The service has not answered yet about connection \"" + name +
              "\": it may still carry the request out");
  // wParam tells the main window whether the request was an update (1) or a creation (0).
  if (MainWindow() != 0)
    Loop().Post(MainWindow(), Message{PageMessages::AwaitOutcome(), update ? 1u : 0u, 0, name});
}

void CEditableDialog::ShowError(const std::string& text) {
  Ask(text, BoxButtons::Ok, BoxIcon::Error);
}

BoxAnswer CEditableDialog::Ask(const std::string& text, BoxButtons buttons, BoxIcon icon) {
  return Dialogs().MessageBox(text, kBoxCaption, buttons, icon);
}

void CEditableDialog::Discard() {
  editing_ = false;
  GoNext(kPageInfo, ConnectionId().Text());
}

void CEditableDialog::Apply(bool goToInfo) {
  // A device plugged in since the page opened counts as the real port it is.
  manager_.RescanComPorts();
  // A port typed just before the click is taken as if the typing pause had passed.
  if (portTimerArmed_)
    OnPortTimer();
  const bool editMode = editing_;
  // The field recorded by an earlier Apply is cleared first, so the bad_lexical_cast handler names
  // only this run's field.
  ClearNonNumericField();
  CConnectionSettings record;
  try {
    // Each step may throw, and each kind of exception is reported by its own handler below.
    GetFromHtml(record);
    Validate(record);
    if (editMode)
      ApplyEdit(record, goToInfo);
    else
      ApplyCreate(record, goToInfo);
  } catch (const Verification::CVerifyException& e) {
    LogActivity(e.message);
    // A verification that names no field gets one from its subject through FieldAtFault.
    const std::string field = e.field.empty() ? FieldAtFault(e, record) : e.field;
    // Several fields of a page are network ports: their shared text names the one at fault.
    RefuseField(e.message, field, e.message == Verification::kNetworkPort);
  } catch (const CRunTimeException& e) {
    LogActivity(FormatText(
        editMode ? "Updating connection failed. Error %d" : "Connection creation failed. Error %d",
        e.code));
    LogActivity(ServiceErrorText(e));
    // The service's own message is shown when it sent one. Otherwise the fixed failure text is
    // shown.
    ShowError(e.wideMessage.empty() ? std::string(kCreateFailed)
                                    : FormatText(kServiceError, std::string_view(e.wideMessage)));
  } catch (const boost::bad_lexical_cast&) {
    // The field recorded by GetSelectInt or ReadHostRows is the one refused and focused.
    RefuseField(kNonNumeric, NonNumericField(), false);
  } catch (const std::exception& e) {
    LogActivity(e.what());
    ShowError(editMode ? kCreateFailed : "Could not create connection");
  }
}

std::string CEditableDialog::FieldAtFault(const Verification::CVerifyException& e,
                                          const CConnectionSettings& record) const {
  using Verification::ESubject;
  // Example: hostRows_ is {0, 2} after row 1 was skipped, so a fault at host index 1 names
  // "host_id_2". An index beyond hostRows_ is used as the row itself.
  const auto hostRow = [this](size_t index) {
    return std::to_string(index < hostRows_.size() ? hostRows_[index] : index);
  };
  switch (e.subject) {
    case ESubject::Name:
      return "connectionName";
    case ESubject::ComPort:
      return CPortSelectHelper::kFieldId;
    case ESubject::Hosts:
      return "host_id_0";
    case ESubject::HostName:
      return "host_id_" + hostRow(e.index);
    case ESubject::HostPort:
      return "port_id_" + hostRow(e.index);
    case ESubject::BreakTimeout:
      return "break_activity_timeout";
    case ESubject::MaxConnections:
      return "maxConnections";
    case ESubject::Password:
      return "id_33";
    case ESubject::SendMode: {
      // A send-mode fault names the parameter field of that mode's box. An unknown index or mode
      // names no field.
      const char* box =
          e.index < record.sendModes.size() ? PacketBox(record.sendModes[e.index].mode) : nullptr;
      return box ? std::string(box) + "_param" : std::string();
    }
    case ESubject::None:
      break;
  }
  // With no field, RefuseField shows the text and focuses nothing.
  return {};
}

void CEditableDialog::RefuseField(const std::string& text, const std::string& field, bool name) {
  // With `name`, the text is followed by the name the page gives the field.
  std::string shown = text;
  if (name && !field.empty()) {
    // When the label lookup fails or gives empty text, the message is shown without it.
    try {
      const Json label = JsLaunch::Call(Document(), "fieldName", {field});
      if (label.is_string() && !label.get<std::string>().empty())
        shown += "\n\nField: " + label.get<std::string>();
    } catch (const std::exception&) {
    }
  }
  ShowError(shown);
  // The field at fault takes the focus (shown, scrolled to, its text selected) once the message
  // is answered, as a dialog puts the user back where the correction is made.
  if (!field.empty())
    CallQuietly("focusField", {field});
}

void CEditableDialog::Leave() {
  if (IsModified()) {
    // Yes applies, No discards, and Cancel stays on the page.
    const BoxAnswer answer = Ask(kUnsavedChanges, BoxButtons::YesNoCancel, BoxIcon::Question);
    if (answer == kAnswerCancel)
      return;
    if (answer == kAnswerYes) {
      // Applied, the page moves on by itself; refused, it stays with the refusal shown.
      Apply(true);
      return;
    }
  }
  Discard();
}

void CEditableDialog::ApplyEdit(const CConnectionSettings& record, bool goToInfo) {
  const ConnectionPtr conn = manager_.FindById(ConnectionId());
  const size_t first = record.name.find_first_not_of(' ');
  // npos means the name is empty or all blanks.
  if (first == std::string::npos) {
    ShowError("You should name your connection first.");
    SetSaved(false);
    return;
  }
  // The duplicate check runs only when the name changed, so keeping the connection's own name
  // passes.
  if (conn && record.name != conn->GetName() && manager_.FindByName(record.name)) {
    ShowError(
        "The connection with this name already exists. Please set a different name for this "
        "connection.");
    SetSaved(false);
    return;
  }
  // The connection left the manager during editing, so there is nothing to update and the chooser
  // is shown.
  if (!conn) {
    editing_ = false;
    GoNext(kPageChooser, ConnectionId().Text());
    return;
  }
  // Unsaved until the service has agreed: a failure below (or a throw) leaves the mark on.
  SetSaved(false);
  if (!manager_.UpdateConnection(record, ConnectionId())) {
    // The request went out and only the answer is missing. The mark stays unsaved while
    // AwaitOutcome informs the main window.
    if (manager_.LastRequestSent()) {
      AwaitOutcome(record.name, true);
      return;
    }
    LogActivity("Updating connection failed: the request did not reach the service");
    ShowError(kCreateFailed);
    return;
  }
  SetSaved(true);
  SetConnection(ConnectionId());
  if (goToInfo)
    GoNext(kPageInfo, ConnectionId().Text());
}

void CEditableDialog::ApplyCreate(const CConnectionSettings& record, bool goToInfo) {
  const std::string key = ConnectionId().Text();
  const std::string_view prefix = CConnManager::kMirrorKeyPrefix;
  // A creation that answers a mirror request first answers it with false, passing the key without
  // its prefix.
  if (key.size() > prefix.size() && key.starts_with(prefix))
    manager_.AnswerMirrorRequest(false, key.substr(prefix.size()));
  const ConnectionPtr conn = CConnManager::CreateConnection(record, record.name, kind_);
  const std::optional<Common::CConnID> id = manager_.AddConnection(conn, true);
  // nullopt means the manager gave no id for the new connection.
  if (!id) {
    if (manager_.LastRequestSent()) {
      // The request went out and only its answer is late: the entry stays in the list, which
      // shows what the service made of it once it answers.
      AwaitOutcome(record.name, false);
      if (goToInfo)
        GoNext(kPageChooser, std::string());
      return;
    }
    // The request never reached the service: nothing was created.
    LogActivity("Connection creation failed: the request did not reach the service");
    ShowError(kCreateFailed);
    return;
  }
  if (goToInfo)
    GoNext(kPageChooser, id->Text());
}

}  // namespace Gui

namespace Gui {

void CEditableDialog::DiscardEdits() {
  const ConnectionPtr conn = manager_.FindById(ConnectionId());
  if (!conn) {
    if (MainWindow() != 0)
      Loop().Post(MainWindow(),
                  Message{PageMessages::GoNextWindow(), kPageChooser, 0, std::string()});
    return;
  }
  // The fields are reset to the stored settings before leaving, so they no longer hold the
  // discarded edits.
  PutToHtml(conn->GetSettings());
  editing_ = false;
  GoNext(kPageInfo, ConnectionId().Text());
}

CControlLines CEditableDialog::ReadLines(const std::string& suffix) {
  CControlLines lines;
  // Any positive option value turns the line on. A non-numeric value throws after recording the
  // field.
  lines.dtr = GetSelectInt("dtr" + suffix) > 0;
  lines.rts = GetSelectInt("rts" + suffix) > 0;
  lines.dcd = GetSelectInt("dcd" + suffix) > 0;
  return lines;
}

void CEditableDialog::PutLines(const std::string& suffix, const CControlLines& lines) {
  SelectOptionByValue("dtr" + suffix, lines.dtr ? 1 : 0, false);
  SelectOptionByValue("rts" + suffix, lines.rts ? 1 : 0, false);
  SelectOptionByValue("dcd" + suffix, lines.dcd ? 1 : 0, false);
}

std::vector<Gui::CHostEntry> CEditableDialog::TableRows(const std::vector<::CHostEntry>& hosts) {
  std::vector<Gui::CHostEntry> rows;
  for (const ::CHostEntry& h : hosts)
    rows.push_back(
        {h.name, static_cast<std::uint16_t>(h.port >= 0 && h.port <= 65535 ? h.port : 0)});
  return rows;
}

void CEditableDialog::QueueHostTable(int& count, int cycle, const std::vector<::CHostEntry>& hosts,
                                     bool editable) {
  QueueUpdateTask(count,
                  UpdateTaskPtr(new CUpdateNiceTable(*this, cycle, TableRows(hosts), editable)));
}

}  // namespace Gui
