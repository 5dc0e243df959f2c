// CClientConnDlg: the client connection editor: remote-server rows, proxy, protocol switch,
// security, keep-alive and inactivity break, on top of the common editor fields.
#pragma once

#include <string>

#include "gui/pages/EditableDialog.h"

class CConnManager;

namespace Gui {

// UI thread only.
class CClientConnDlg : public CEditableDialog {
 public:
  static constexpr int kHtmlId = 164;
  static constexpr const char* kTelnetQuestion =
      "NOTE: currently you are using more than one remote server for this client connection. Only "
      "first server will "
      "be used for the telnet protocol. Do you want to continue?";

  CClientConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CClientConnDlg() override;

  // Only once the refresh cycle's tasks are done.
  void Apply(bool goToInfo) override;
  void Discard() override { DiscardEdits(); }
  int StartUpdateTasks(int cycle) override;
  void OnUpdateTasksDone() override;
  std::string GetActionCaption() override {
    return IsEditing() ? "Apply changes" : "Create connection";
  }
  void UpdateContent(std::int64_t arg) override;

  void PutToHtml(const CConnectionSettings& record) override;
  void GetFromHtml(CConnectionSettings& record) override;
  void Validate(const CConnectionSettings& record) override;
  std::string GetKindName() override { return "Client"; }
  std::string GetTypeTitle() override { return "Client connection"; }
  void FillCheckBoxes(CUpdateNiceCheckBoxes& task, const CConnectionSettings& record) override;

  // "setprotocol" with "0" (raw) or "1" (Telnet); false, and nothing remembered, when it failed.
  bool SetProtocol(bool raw);
  void OnRawProtocol();
  // From raw to Telnet: with more than one server row the user is asked first; No stays raw.
  void OnTelnetProtocol();
  // A new server row, raw only.
  void OnAddServer();

  bool PageReady() const { return pageReady_; }
  bool RawShown() const { return rawShown_; }

 private:
  bool pageReady_ = false;
  bool rawShown_ = false;
};

}  // namespace Gui
