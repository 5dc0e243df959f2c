// CEditableDialog: the base of the three connection editors (client, server, UDP): the mapping
// between a connection record and the page's fields, the editing flag and the saved mark, Apply
// and Discard, the COM-port field with the default name, and the IP list buttons.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "connections/ConnectionSettings.h"
#include "gui/core/ConnTable.h"
#include "gui/core/Dialogs.h"
#include "gui/pages/BaseHtmlDlg.h"
#include "gui/pages/PageTimers.h"
#include "gui/pages/PortSelectHelper.h"
#include "gui/pages/UpdateNiceTable.h"
#include "gui/pages/Verification.h"

class CConnManager;

namespace Gui {

class CNavigationTarget;
class CUpdateNiceCheckBoxes;

// Everything runs on the UI thread. The manager must outlive the page.
class CEditableDialog : public CBaseHtmlDlg {
 public:
  static constexpr unsigned kPortTimer = 4721;
  static constexpr std::chrono::milliseconds kTypingDelay{500};
  static constexpr size_t kMaxNameLength = 100;
  static constexpr int32_t kMaxPortBuffer = 0x100000;  // bytes (1024 KiB)
  static constexpr uint32_t kAllRows = 0xFFFFFFFFu;

  static constexpr const char* kNonNumeric = "One or more fields contain non-numeric values.";
  static constexpr const char* kCreateFailed =
      "Could not create connection. Please refer to program's activity log for details.";
  static constexpr const char* kServiceError =
      "Could not create connection. Service returned the following error: %s ";
  static constexpr const char* kUnsavedChanges =
      "The current page has unsaved changes. Do you want to apply it?";

  CEditableDialog(int htmlId, UiLoop& loop, PageDocument& document, CConnManager& manager,
                  EConnectionType kind);
  ~CEditableDialog() override;

  CConnManager& Manager() const { return manager_; }
  EConnectionType Kind() const { return kind_; }

  // True while an existing connection is edited; false while a new one is being made.
  virtual bool IsEditing() { return editing_; }
  void SetEditing(bool editing) { editing_ = editing; }
  // The page type the right view shows the page as (10: a taken-over mirror request).
  void SetPageType(int type) { pageType_ = type; }
  // "change_status" holds exactly "1" and no refresh is filling the page in (a refresh ends by
  // marking the page saved); false when the mark is missing.
  virtual bool IsModified();
  // "change_status" becomes "0" (saved) or "1"; nothing when it is missing.
  virtual void SetSaved(bool saved);

  // Record <-> page. GetFromHtml expects a default record; a number field that is not a number
  // throws boost::bad_lexical_cast, a network port outside 1..65535 Verification::CVerifyException.
  virtual void PutToHtml(const CConnectionSettings& record);
  virtual void GetFromHtml(CConnectionSettings& record);
  // The common checks; pages add theirs. Throws Verification::CVerifyException.
  virtual void Validate(const CConnectionSettings& record);
  virtual std::string GetKindName() = 0;  // "Client", "Server", "UDP client"
  virtual std::string GetTypeTitle() { return {}; }
  virtual void FillCheckBoxes(CUpdateNiceCheckBoxes& task, const CConnectionSettings& record);

  // Reads, verifies, then creates (ADD) or changes (UPDATE) the connection. Every failure is shown
  // here and the page keeps its contents; an edit is marked saved only after the service agreed.
  void Apply(bool goToInfo) override;
  // Back to the information page, editing off.
  void Discard() override;
  // Escape: leaves the page as Discard does; with unsaved changes asks first whether to apply them
  // (Yes applies and moves on as Apply does, No leaves, Cancel stays).
  void Leave();
  int StartUpdateTasks(int cycle) override;
  // Fills the COM-port list, proposes a port and writes the name box.
  void BeforeUpdate(std::int64_t arg) override;
  void OnPageReady() override;
  bool OnNavigateComplete(const std::string& url) override;
  void OnKey(const Json& event) override;

  // The value of a styled select as the page shows it: the selected option link's value, else
  // the box's own value; empty when missing.
  std::string GetSelectValue(const std::string& id);
  // The select value as a 32-bit integer; boost::bad_lexical_cast when it is not one.
  int32_t GetSelectInt(const std::string& id);
  // Marks the option link of that value selected and shows its caption; with showNumber the number
  // itself is shown when no option has it.
  void SelectOptionByValue(const std::string& id, int32_t value, bool showNumber);
  // Appends the ticked packet options to record.sendModes.
  void ReadPacketOptions(CConnectionSettings& record);
  // The rows "host_id_N"/"port_id_N" from N = 0 until a host element is missing, at most `mostRows`
  // entries; rows without text values are skipped; a port that is not a number throws.
  void ReadHostRows(std::vector<::CHostEntry>& hosts, uint32_t mostRows);
  // The attribute "total" of "server_item_table" plus 1 when it is a number, else 1.
  uint32_t CountHostRows();
  void UpdateLabels();

  // The COM-port field.
  void OnPortChosen(const std::string& fieldId, const std::string& port);
  // Adds the port to the field's list, marked real when the last scan found it; an item whose
  // mark no longer holds is made again. True when an item was made.
  bool OfferPort(const std::string& name);
  void UpdateVirtualPortState(const std::string& port);
  std::string MakeDefaultName(const std::string& port) { return GetKindName() + " " + port; }
  void OnSerialPortClick();
  // Reads the port field after the typing pause; ArmPortTimer (re)starts that pause.
  void ArmPortTimer();
  void OnPortTimer();
  const std::string& CurrentPort() const { return currentPort_; }
  CPortSelectHelper& PortSelector() { return portSelector_; }

  // The IP list buttons: "load_list", "save_list", "reset_list"; other ids do nothing.
  void OnIpListButton(const std::string& id);
  void LoadIpList(bool raw);
  void SaveIpList();

  // Tests replace the timers and their delay; the page keeps no ownership.
  void SetTimers(CPageTimers* timers) { timers_ = timers ? timers : &loopTimers_; }
  void SetTypingDelay(std::chrono::milliseconds delay) { typingDelay_ = delay; }

 protected:
  // True while an existing connection or a prepared one (taken-over mirror request) is shown.
  bool ShowsBoundConnection() const;
  // The settings of the bound connection; default ones when it is unknown.
  CConnectionSettings BoundSettings() const;
  CPageTimers& Timers() { return *timers_; }
  std::chrono::milliseconds TypingDelay() const { return typingDelay_; }
  // The session fields the two TCP editors (client and server) share: security, keep-alive, the
  // inactivity break and the Telnet options. Reads take `shown` for ReadSeconds.
  void PutTcpSessionFields(const CConnectionSettings& record);
  void GetTcpSessionFields(CConnectionSettings& record, const CConnectionSettings& shown);
  // Seconds typed into `id` as milliseconds. When the field still shows what PutToHtml wrote for
  // `shownMs`, the shown value is kept (no drift); the product is made in 64 bits and clamped.
  int32_t ReadSeconds(const std::string& id, int32_t shownMs);
  // The record PutToHtml showed last (for ReadSeconds); none before.
  const std::optional<CConnectionSettings>& Shown() const { return shown_; }
  // Runs `read` for the page's field `id`: a refusal or a non-number it throws is the field's (the
  // focus goes there).
  template <class Read>
  auto ForField(const std::string& id, Read&& read) -> decltype(read()) {
    try {
      return read();
    } catch (Verification::CVerifyException& e) {
      if (e.field.empty())
        e.field = id;
      throw;
    } catch (const boost::bad_lexical_cast&) {
      SetNonNumericField(id);
      throw;
    }
  }
  // Sends "GoNextWindow" to the main window with the page type and the bound key.
  void GoNext(int pageType, const std::string& key);
  // A page script call whose failure is ignored.
  void CallQuietly(const std::string& function, const std::vector<std::string>& args = {});
  // Shows a message box with the product's caption and returns the answer.
  BoxAnswer Ask(const std::string& text, BoxButtons buttons, BoxIcon icon);
  // The reload of the pages' Discard: shows the bound connection again and goes to its information
  // page, editing off; without a connection, to the chooser.
  void DiscardEdits();
  // The three control-line selects "<line><suffix>" (dtr, rts, dcd): read as "value above 0".
  CControlLines ReadLines(const std::string& suffix);
  void PutLines(const std::string& suffix, const CControlLines& lines);
  // Rows for the host-table task (ports outside 0..65535 become 0).
  static std::vector<Gui::CHostEntry> TableRows(const std::vector<::CHostEntry>& hosts);
  // Queues the host-table task for the cycle; adds to `count`.
  void QueueHostTable(int& count, int cycle, const std::vector<::CHostEntry>& hosts, bool editable);

 private:
  void ApplyEdit(const CConnectionSettings& record, bool goToInfo);
  void ApplyCreate(const CConnectionSettings& record, bool goToInfo);
  void ShowError(const std::string& text);
  // A request about the connection `name` (a new one, or with `update` a change) went out and its
  // answer did not come in time: logged, and the main window waits for the service's list to say
  // what became of it.
  void AwaitOutcome(const std::string& name, bool update);
  // The id of the page's field that a failed check is about (empty: none).
  std::string FieldAtFault(const Verification::CVerifyException& e,
                           const CConnectionSettings& record) const;
  // Shows the refusal, followed by the field's name when `name`, then puts the focus in the field.
  void RefuseField(const std::string& text, const std::string& field, bool name);

  CConnManager& manager_;
  const EConnectionType kind_;
  bool editing_ = false;
  int pageType_ = -1;
  CPortSelectHelper portSelector_;
  std::unique_ptr<CNavigationTarget> navigationTarget_;
  std::string currentPort_;
  std::optional<CConnectionSettings> shown_;
  CLoopTimers loopTimers_;
  CPageTimers* timers_;
  std::chrono::milliseconds typingDelay_ = kTypingDelay;
  bool portTimerArmed_ = false;  // the port field was typed into and not read yet
  std::vector<uint32_t> hostRows_;  // the row number of each entry ReadHostRows read last
};

}  // namespace Gui
