// CIncomingRequestsDlg: the incoming mirror requests: the policy and the table of requests waiting
// for an answer.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connections/ConnectionSettings.h"
#include "gui/pages/BaseHtmlDlg.h"

class CConnManager;

namespace Gui {

// UI thread only, like its base; every request to the service waits there (bounded by the
// manager's pipe wait). The page refreshes only when it is shown; an answer hides its row.
class CIncomingRequestsDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 166;
  static constexpr const char* kTableId = "IncomigRequests";
  static constexpr const char* kOption = "on-mirror-request";
  static constexpr const char* kAnswerFailedText =
      "The service could not answer the mirror request.";

  // A request waiting for an answer: the kind and settings of the connection it would create here;
  // the settings' name is the request's key at the service.
  using Request = std::pair<EConnectionType, CConnectionSettings>;

  CIncomingRequestsDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CIncomingRequestsDlg() override;

  void Apply(bool goToInfo) override;
  CConnManager& Manager() const { return manager_; }

  // The table with no request ("No incoming connections"; its row cannot be selected), and the
  // table of the requests, one row per request whose id is the request's name. Every text that
  // came from the other machine is escaped.
  static std::string EmptyTable();
  static std::string RequestTable(const std::vector<Request>& requests);

  // Reads the option once while the link is up (the refresh sets the radios); a failure is logged.
  void OnInitDialog();
  void OnPageReady() override;
  // Lists the pending requests and shows the option on the radios.
  void UpdateContent(std::int64_t arg) override;
  std::string GetActionCaption() override { return {}; }
  // "#edit", "#accept", "#decline" (ASCII case ignored) act on the selected request.
  bool OnNavigateComplete(const std::string& url) override;

  // The radios: SETOPTION with the radio's value; a failure leaves the radio as the user set it.
  void OnPolicyRadio(int value);
  // ACCEPT or DECLINE of the selected request; the row goes only when the service agreed.
  void OnAcceptRequest();
  void OnDecline();
  // Opens the selected request's settings in the editor under a new unique name and declines it.
  void OnEditRequest();

  const std::vector<Request>& Requests() const { return requests_; }

 private:
  std::optional<std::string> SelectedRequest();
  // Sends the answer; false (after telling the user) when the service did not take it.
  bool Answer(bool accept, const std::string& name);
  void AnswerSelected(bool accept);
  void EditRequest(const std::string& name);
  void HideRow(const std::string& name);
  void BindItems();

  CConnManager& manager_;
  std::vector<Request> requests_;
  bool initialised_ = false;
};

}  // namespace Gui
