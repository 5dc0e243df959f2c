// CServerConnDlg: the server connection editor: listening port with its suggestion, client limit,
// protocol, security, keep-alive and inactivity break, on top of the common editor fields.
#pragma once

#include <string>

#include "gui/pages/EditableDialog.h"

class CConnManager;

namespace Gui {

// UI thread only.
class CServerConnDlg : public CEditableDialog {
 public:
  static constexpr int kHtmlId = 169;

  CServerConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CServerConnDlg() override;

  void Discard() override { DiscardEdits(); }
  int StartUpdateTasks(int cycle) override;
  void OnUpdateTasksDone() override { SetSaved(true); }
  // A new page proposes a listening port no connection of the table uses.
  void UpdateContent(std::int64_t arg) override;

  void PutToHtml(const CConnectionSettings& record) override;
  // The listening port must be 1..65535 written without a sign (else the port text).
  void GetFromHtml(CConnectionSettings& record) override;
  void Validate(const CConnectionSettings& record) override;
  std::string GetKindName() override { return "Server"; }
  std::string GetTypeTitle() override { return "Server connection"; }
  void FillCheckBoxes(CUpdateNiceCheckBoxes& task, const CConnectionSettings& record) override;
};

}  // namespace Gui
