// CMirrorConnDlg: the mirror request page: asks another machine to make the counterpart of a
// connection.
#include "gui/pages/MirrorConnDlg.h"

#include <cerrno>

#include "Common/FormatText.h"
#include "Common/SystemErrorText.h"
#include "Common/XmlWriter.h"
#include "gui/core/ActivityLog.h"
#include "gui/core/ConnManager.h"
#include "gui/core/Dialogs.h"
#include "gui/pages/JsLaunch.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/PageType.h"
#include "platform/HostName.h"
#include "platform/OneShotSend.h"
#include "platform/Paths.h"

namespace Gui {

namespace {

constexpr const char* kPortNameText =
    "Port name must contain the following symbols: a-z, A-Z, 1-9, _";

// Letters, digits and '_' only (an empty name passes).
bool IsPortName(const std::string& name) {
  // Reading each byte as unsigned char keeps bytes above 127 out of the negative range, so they
  // simply fail.
  for (unsigned char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string Escaped(std::string_view text) {
  std::string out;
  // Attribute escaping is used, so the port name is safe inside markup text as well as attributes.
  Common::AppendEscapedAttribute(out, text);
  return out;
}

// "COM3 [Virtual], Client".
std::string SideText(const std::string& port, bool isVirtual, const std::string& role) {
  return Escaped(port) + " " + (isVirtual ? "[Virtual]" : "[Real]") + ", " + role;
}

}  // namespace

CMirrorConnDlg::CMirrorConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager), navigation_(this) {
  OnClick("isVirtualPort", [this] { OnUpdateTasksDone(); });
  OnClick("accept", [this] { OnAccept(); });
  OnClick("edit", [this] { OnEdit(); });
  // The styled list reports a choice by clicking this hidden element.
  OnClick("serial_port_id_19", [this] { OnUpdateTasksDone(); });
}

CMirrorConnDlg::~CMirrorConnDlg() = default;

CMirrorConnDlg::Counterpart CMirrorConnDlg::BuildCounterpart(EConnectionType kind,
                                                             CConnectionSettings r,
                                                             const std::string& remotePort,
                                                             bool remoteVirtual,
                                                             const std::string& localHost) {
  // `r` is a copy taken by value, so the bound connection's own settings are never changed.
  r.comPort = remotePort;
  r.isVirtual = remoteVirtual;
  r.name = "mirrored";
  r.proxyUser.clear();
  r.proxyPassword.clear();
  r.authPassword.clear();
  // The kind set here is only a start value; each case below sets it again.
  Counterpart out{EConnectionType::Server, {}};
  switch (kind) {
    case EConnectionType::Client:
      // The first host's 32-bit port is narrowed to 16 bits; with no hosts the local port stays.
      if (!r.hosts.empty()) r.localPort = static_cast<uint16_t>(r.hosts.front().port);
      out.kind = EConnectionType::Server;
      break;
    case EConnectionType::Server:
      // All hosts are replaced by this one entry, so the peer connects back to this machine's
      // listening port.
      r.hosts = {CHostEntry{localHost, r.localPort}};
      out.kind = EConnectionType::Client;
      break;
    default: {
      // The own port is kept before it is overwritten, so the ports swap: local 5000 sending to
      // 6000 gives a peer listening on 6000 that sends to localHost:5000.
      const uint16_t own = r.localPort;
      if (!r.hosts.empty()) r.localPort = static_cast<uint16_t>(r.hosts.front().port);
      r.hosts = {CHostEntry{localHost, own}};
      out.kind = EConnectionType::Udp;
      break;
    }
  }
  out.settings = std::move(r);
  return out;
}

void CMirrorConnDlg::OnPageReady() {
  // Ports are added only when Attach reports success; the navigation target is rebound on every
  // load.
  if (selector_.Attach(*this)) {
    for (int i = 1; i <= kPortCount; ++i) selector_.AddPort("COM" + std::to_string(i));
  }
  navigation_.SetPortSelector(&selector_);
  navigation_.SetItemHandler([this](const std::string& field, const std::string& value) {
    return OnPortSelected(field, value);
  });
}

void CMirrorConnDlg::UpdateContent(std::int64_t arg) {
  // A non-zero key rebinds the page; 0 keeps the connection bound before.
  if (arg != 0) SetConnection(Common::CConnID(std::to_string(arg)));
  const std::string& idText = ConnectionId().Text();
  if (idText.empty()) return;
  const auto connection = manager_.FindById(ConnectionId());
  // An unknown connection leaves the fields and diagram as they were.
  if (!connection) return;
  const CConnectionSettings& settings = connection->GetSettings();
  if (!settings.hosts.empty()) SetElementValue("remote_host", settings.hosts.front().name);

  // These UDP values are the fallback for any kind that is neither server nor client.
  std::string graphClass = "infographics udp wait";
  std::string localRole = "UDP";
  std::string link = "UDP/IP";
  // remoteRole_ is set here and read by OnUpdateTasksDone, so the right side shows an empty role
  // until this has run.
  remoteRole_ = "UDP";
  if (connection->GetType() == EConnectionType::Server) {
    graphClass = "infographics server_connected";
    localRole = "Server";
    remoteRole_ = "Client";
    link = "TCP/IP";
  } else if (connection->GetType() == EConnectionType::Client) {
    graphClass = "infographics client_connected";
    localRole = "Client";
    remoteRole_ = "Server";
    link = "TCP/IP";
  }
  DocBatch b;
  b.Set(b.ById("infograph"), "class", graphClass);
  b.SetHtml(b.ById("link_punct_text"), link);
  b.SetHtml(b.ById("host_view_text"), SideText(settings.comPort, settings.isVirtual, localRole));
  // The class change and both texts go to the document in one batch.
  Document().Run(b);
}

void CMirrorConnDlg::OnUpdateTasksDone() {
  DocBatch b;
  // The right side is rebuilt from the selector's value and the check box, with the role kept by
  // UpdateContent.
  b.SetHtml(b.ById("remote_host_view_text"),
            SideText(selector_.GetValue(), IsElementValueOne("isVirtualPort"), remoteRole_));
  Document().Run(b);
}

bool CMirrorConnDlg::OnPortSelected(const std::string&, const std::string& value) {
  try {
    // A failure to hide the list is ignored, so the choice is still applied and the diagram
    // redrawn.
    JsLaunch::Call(Document(), "HideSelectCombo", {CPortSelectHelper::kFieldId});
  } catch (const JsLaunch::CJsLaunchException&) {
  }
  selector_.SelectPort(value);
  OnUpdateTasksDone();
  return true;
}

bool CMirrorConnDlg::OnNavigateComplete(const std::string& url) {
  // URLs with a '#' never reach the base handler, even when no fragment is taken.
  if (url.find('#') == std::string::npos) return CBaseHtmlDlg::OnNavigateComplete(url);
  navigation_.Navigate(url);
  return true;
}

void CMirrorConnDlg::OnAccept() {
  // With no main window the request is dropped and the page stays.
  if (MainWindow() != 0) {
    Loop().Send(MainWindow(),
                Message{PageMessages::GoNextWindow(), kPageInfo, 0, ConnectionId().Text()});
  }
}

void CMirrorConnDlg::Apply(bool) {
  const auto connection = manager_.FindById(ConnectionId());
  if (!connection) return;
  const std::string port = GetElementValue(CPortSelectHelper::kFieldId);
  // The port is checked before any network work, and an empty name passes this check.
  if (!IsPortName(port)) {
    LogActivity(kPortNameText);
    Dialogs().MessageBox(kPortNameText, kBoxCaption, BoxButtons::Ok, BoxIcon::Error);
    return;
  }
  const std::string host = GetElementValue("remote_host");
  const bool remoteVirtual = IsElementValueOne("isVirtualPort");
  const Counterpart counterpart = BuildCounterpart(connection->GetType(), connection->GetSettings(),
                                                   port, remoteVirtual, Platform::LocalHostName());
  // Starts as a failure, so a counterpart that cannot be made into a connection or command is
  // logged as a failed send.
  Platform::Result sent = Platform::Result::FromErrno(EINVAL, "mirror request");
  const auto remote = CConnManager::CreateConnection(counterpart.settings,
                                                     counterpart.settings.name, counterpart.kind);
  const auto command = remote ? MakeConnectionCommand("MIRROR", *remote) : nullptr;
  if (command) {
    // A mirror port of 0 falls back to Platform::MirrorPort(); every wait of the send is bounded
    // by connectTimeout_.
    sent = Platform::SendOnceOverTcp(host, mirrorPort_ != 0 ? mirrorPort_ : Platform::MirrorPort(),
                                     command->GetText(), connectTimeout_);
  }
  if (!sent) {
    // The log line takes the system error text of the failed result.
    LogActivity(FormatText("%s %s", std::string_view("Sending mirror request failed. Error "),
                           std::string_view(GetSystemErrorText(sent.error()))));
  } else {
    LogActivity(FormatText("Mirror request was sent successfully by %s",
                           std::string_view(connection->GetName())));
  }
}

}  // namespace Gui
