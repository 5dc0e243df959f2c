// CSelectConnDlg: the connection-type chooser.
#include "gui/pages/SelectConnDlg.h"

#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "gui/core/ActivityLog.h"
#include "gui/core/ConnManager.h"
#include "gui/core/Dialogs.h"
#include "gui/pages/PageMessages.h"
#include "gui/pages/PageType.h"

namespace Gui {

namespace {

// "Server COM17 Test": at most 1024 characters.
std::string TestName(std::string_view role, const std::string& comPort) {
  // TestName("Server", "COM17") gives "Server COM17 Test"; longer results are cut at 1024
  // characters.
  std::string name =
      FormatText("%s %s %s", role, std::string_view(comPort), std::string_view("Test"));
  if (name.size() > 1024) name.resize(1024);
  return name;
}

std::string NeedFreePort(CConnManager& manager) {
  // No free name leaves the record without a port, which CreateConnection refuses.
  return manager.PickFreeComName().value_or(std::string());
}

}  // namespace

CSelectConnDlg::CSelectConnDlg(UiLoop& loop, PageDocument& document, CConnManager& manager)
    : CBaseHtmlDlg(kHtmlId, loop, document), manager_(manager) {}

CSelectConnDlg::~CSelectConnDlg() = default;

void CSelectConnDlg::Apply(bool) {}

void CSelectConnDlg::UpdateServiceState() {
  // The class attribute is replaced whole: empty while the link is up, "disable_init" while it is
  // down.
  SetElementAttribute("global_table", manager_.IsLinkUp() ? "" : "disable_init", "class");
}

bool CSelectConnDlg::OnNavigateComplete(const std::string& url) {
  const size_t hash = url.find('#');
  // A URL without '#' is an ordinary navigation and goes to the base page.
  if (hash == std::string::npos) return CBaseHtmlDlg::OnNavigateComplete(url);
  // Commands are swallowed, returning true without acting, while the link to the service is down.
  if (!manager_.IsLinkUp()) return true;
  // The text from the first '#': "page#server" gives "#server", while "page#server#x" matches no
  // command.
  const std::string command = url.substr(hash);
  auto open = [this](PageType page) {
    // Posted rather than sent, so the page switch happens after this handler returns; with no main
    // window the request is dropped.
    if (MainWindow() != 0)
      Loop().Post(MainWindow(),
                  Message{PageMessages::GoNextWindow(), static_cast<std::uint64_t>(page), 0});
  };
  if (command == "#server") {
    open(kPageNewServer);
  } else if (command == "#client") {
    open(kPageNewClient);
  } else if (command == "#upd") {
    open(kPageNewUdp);
  } else if (command == "#test") {
    CreateTestPair();
  }
  return true;
}

void CSelectConnDlg::CreateTestPair() {
  try {
    // The server is added before the client is built, and the client reaches it on localhost at
    // the server's suggested port.
    CConnectionSettings server;
    server.maxConnections = 1;
    server.localPort = manager_.SuggestNetworkPort();
    server.comPort = NeedFreePort(manager_);
    server.isVirtual = true;
    server.name = TestName("Server", server.comPort);
    manager_.AddConnection(
        CConnManager::CreateConnection(server, server.name, EConnectionType::Server), true);

    CConnectionSettings client;
    client.hosts.push_back(CHostEntry{"localhost", server.localPort});
    client.isVirtual = true;
    client.comPort = NeedFreePort(manager_);
    client.name = TestName("Client", client.comPort);
    manager_.AddConnection(
        CConnManager::CreateConnection(client, client.name, EConnectionType::Client), true);
  } catch (const CRunTimeException& e) {
    LogActivity(e.wideMessage.empty() ? std::string(e.what()) : e.wideMessage);
    Dialogs().MessageBox(kTestPairFailedText, kBoxCaption, BoxButtons::Ok, BoxIcon::None);
  } catch (const std::exception&) {
    Dialogs().MessageBox(kTestPairFailedText, kBoxCaption, BoxButtons::Ok, BoxIcon::None);
  }
}

}  // namespace Gui
