// CUdpConnDlg: the UDP connection editor: remote-host rows and the local receive port that follows
// the first host's port unless "use another port" is ticked.
#pragma once

#include <string>

#include "gui/pages/EditableDialog.h"

class CConnManager;

namespace Gui {

// UI thread only.
class CUdpConnDlg : public CEditableDialog {
 public:
  static constexpr int kHtmlId = 168;
  static constexpr unsigned kCopyTimer = 7800;

  CUdpConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CUdpConnDlg() override;

  // Only once the refresh cycle's tasks are done.
  void Apply(bool goToInfo) override;
  void Discard() override { DiscardEdits(); }
  int StartUpdateTasks(int cycle) override;
  void OnUpdateTasksDone() override;
  std::string GetActionCaption() override {
    return IsEditing() ? "Apply changes" : "Create UDP connection";
  }
  void UpdateContent(std::int64_t arg) override;
  // The editors' keys, and typing in the first row's port restarts the copy timer.
  void OnKey(const Json& event) override;

  void PutToHtml(const CConnectionSettings& record) override;
  void GetFromHtml(CConnectionSettings& record) override;
  void Validate(const CConnectionSettings& record) override;
  std::string GetKindName() override { return "UDP client"; }
  std::string GetTypeTitle() override { return "UDP connection"; }
  void FillCheckBoxes(CUpdateNiceCheckBoxes& task, const CConnectionSettings& record) override;

  // Copies the first row's port into the receive port unless "use_another_port" is ticked; a port
  // that is not a number leaves the field as it was.
  void OnCopyTimer();
  // Ticking "use_another_port" puts the first row's port into the receive port.
  void OnUseAnotherPort();
  // Whether the user typed into "udp_income_port" since "use_another_port" was last ticked (the
  // page marks it, see udp_create_connection.js).
  bool IsReceivePortTyped();
  static constexpr const char* kTypedMark = "data-typed";
  void OnAddHost();

  bool PageReady() const { return pageReady_; }

 private:
  bool pageReady_ = false;
};

}  // namespace Gui
