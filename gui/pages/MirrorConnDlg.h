// CMirrorConnDlg: the mirror request page: asks another machine to make the counterpart of a
// connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "connections/ConnectionSettings.h"
#include "gui/pages/BaseHtmlDlg.h"
#include "gui/pages/NavigationTarget.h"
#include "gui/pages/PortSelectHelper.h"

class CConnManager;

namespace Gui {

// UI thread only, like its base; the send (resolve, connect, send) runs there too, each wait
// bounded by the connect time-out.
class CMirrorConnDlg : public CBaseHtmlDlg {
 public:
  static constexpr int kHtmlId = 165;
  static constexpr int kPortCount = 98;  // the selector offers COM1 .. COM98
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};

  // What this machine's connection asks the other machine to create.
  struct Counterpart {
    EConnectionType kind;
    CConnectionSettings settings;
  };

  CMirrorConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager);
  ~CMirrorConnDlg() override;

  CConnManager& Manager() const { return manager_; }

  // The counterpart of a connection of `kind` with settings `local`, placed on `remotePort` of the
  // other machine (virtual or real), for a peer that reaches this machine as `localHost`:
  // - a client's counterpart is a server listening on the client's first host's port;
  // - a server's counterpart is a client of `localHost` on the server's port;
  // - a UDP peer's counterpart is a UDP peer on the first host's port sending to `localHost` on the
  //   local peer's own port.
  // Everything else is the local connection's, except its name ("mirrored") and its secrets (proxy
  // user and password, authentication password), which never leave this machine.
  static Counterpart BuildCounterpart(EConnectionType kind, CConnectionSettings local,
                                      const std::string& remotePort, bool remoteVirtual,
                                      const std::string& localHost);


  // The mirror-request port of the other machine (0: Platform::MirrorPort()) and the bound on each
  // wait of the send.
  void SetMirrorPort(uint16_t port) { mirrorPort_ = port; }
  void SetConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }

  // Sends the request for the bound connection; the outcome goes to the activity log.
  void Apply(bool goToInfo) override;
  std::string GetActionCaption() override { return "Send request"; }
  // lParam: the key of the connection to mirror (0: the one bound already); binds the page to it,
  // puts its first host into "remote_host" and draws the diagram.
  void UpdateContent(std::int64_t arg) override;
  // The right side of the diagram from the selector and "isVirtualPort".
  void OnUpdateTasksDone() override;
  // Fills the selector once (COM1 .. COM98, COM1 selected) and binds the navigation target.
  void OnPageReady() override;
  // A URL with '#' goes to the navigation target (never further); others to the base.
  bool OnNavigateComplete(const std::string& url) override;

  // "Cancel": back to the information page of the connection.
  void OnAccept();
  // "Send request".
  void OnEdit() { Apply(false); }
  bool OnPortSelected(const std::string& fieldId, const std::string& value);

  CPortSelectHelper& Selector() { return selector_; }
  const std::string& RemoteRole() const { return remoteRole_; }

 private:
  CConnManager& manager_;
  CPortSelectHelper selector_;
  CNavigationTarget navigation_;
  std::string remoteRole_;
  uint16_t mirrorPort_ = 0;
  std::chrono::milliseconds connectTimeout_ = kDefaultConnectTimeout;
};

}  // namespace Gui
