// The chooser on its real document: its commands only while the link is up, exact command texts,
// and the test pair as the service receives it, with its failure path.
#include <gtest/gtest.h>

#include "../../core/ConnManagerFixture.h"
#include "Common/CommandParser.h"
#include "WizardTestSupport.h"
#include "connections/ConnectionElement.h"
#include "gui/pages/PageType.h"
#include "gui/pages/SelectConnDlg.h"
#include "support/RecordingDialogs.h"

namespace Gui {
namespace {

using namespace WizardTesting;

// Builds the chooser page over the real chooser.html held in a fake document, with a main window
// that records page changes and dialogs that record message boxes; `manager` and `service` come
// from ConnManagerFixture.
struct ChooserFixture : PvxTest::ConnManagerFixture {
  UiLoop loop;
  FakeDocument doc{PageUrl("chooser.html"), ReadResource("chooser.html")};
  RecordingMainWindow window{loop};
  TestSupport::RecordingDialogs dialogs;
  // Built after `dialogs` and destroyed before it, because members are constructed in declaration
  // order and destroyed in reverse.
  TestSupport::ScopedDialogs scoped{dialogs};
  std::unique_ptr<CSelectConnDlg> page;

  void SetUp() override {
    ConnManagerFixture::SetUp();
    // Made here rather than as a member initializer because `manager` is only set once
    // ConnManagerFixture::SetUp has run.
    page = std::make_unique<CSelectConnDlg>(loop, doc, *manager);
    page->SetMainWindow(window.target);
  }
  std::string TableClass() { return doc.Get(doc.ElementById("global_table"), "class").get<std::string>(); }
  void Navigate(const std::string& fragment) {
    // Drain runs the posted messages, so any GoNextWindow the page posts is in `window.goes`
    // before the test checks it.
    page->HandleEvent(Json{{"ev", "navigate"}, {"url", PageUrl("chooser.html") + fragment}});
    window.Drain();
  }
  // The connections the service was asked to add, in order.
  std::vector<std::pair<EConnectionType, CConnectionSettings>> Added() {
    std::vector<std::pair<EConnectionType, CConnectionSettings>> out;
    const auto types = service.Types();
    const auto texts = service.Texts();
    // Types and Texts are paired by index; only ADD texts are parsed, and the "connection" child
    // is read into settings. An entry whose kind cannot be read fails the test and is left out of
    // the result.
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i] != "ADD") continue;
      const auto parser = Common::CCommandParser::Parse(texts[i]);
      CConnectionSettings s;
      const auto read = GUIConnections::ReadConnection(parser->GetCurrentNode().child("connection"), s);
      EXPECT_TRUE(read.kind.has_value());
      if (read.kind) out.emplace_back(*read.kind, s);
    }
    return out;
  }
};

TEST_F(ChooserFixture, ChoicesWorkOnlyWhileTheLinkIsUp) {
  // Before Linked() the table carries "disable_init", and every command, "#test" included, is
  // ignored: no page change and no service request.
  page->UpdateServiceState();
  EXPECT_EQ("disable_init", TableClass());
  for (const char* command : {"#server", "#client", "#upd", "#test"}) Navigate(command);
  EXPECT_TRUE(window.goes.empty());
  EXPECT_TRUE(service.Types().empty());

  Linked();
  page->UpdateServiceState();
  EXPECT_EQ("", TableClass());
  // A command is the whole text from the first '#', exactly.
  for (const char* other : {"#server#client", "#serverx", "#Server", "#", "#udp"}) Navigate(other);
  EXPECT_TRUE(window.goes.empty());
  for (const char* command : {"#server", "#client", "#upd"}) Navigate(command);
  EXPECT_EQ((std::vector<RecordingMainWindow::Go>{{kPageNewServer, ""}, {kPageNewClient, ""}, {kPageNewUdp, ""}}),
            window.goes);
  // The three page commands never reach the service; only "#test" sends anything.
  EXPECT_TRUE(service.Types().empty());
}

TEST_F(ChooserFixture, TestPairIsAVirtualServerAndItsLocalClient) {
  Linked();
  Navigate("#test");
  const auto added = Added();
  // ASSERT ends the test before added[0] and added[1] are read if fewer than two ADDs arrived.
  ASSERT_EQ(2u, added.size());
  const auto& [serverKind, server] = added[0];
  const auto& [clientKind, client] = added[1];
  EXPECT_EQ(EConnectionType::Server, serverKind);
  EXPECT_EQ("Server " + server.comPort + " Test", server.name);
  EXPECT_TRUE(server.isVirtual);
  EXPECT_EQ(1, server.maxConnections);
  EXPECT_EQ(5001, server.localPort);
  EXPECT_EQ(EConnectionType::Client, clientKind);
  EXPECT_EQ("Client " + client.comPort + " Test", client.name);
  EXPECT_TRUE(client.isVirtual);
  // The client's single host is localhost on the server's local port 5001, so the pair is
  // connected on the same machine.
  EXPECT_EQ((std::vector<CHostEntry>{{"localhost", 5001}}), client.hosts);
  EXPECT_NE(server.comPort, client.comPort);
  EXPECT_TRUE(server.comPort.starts_with("COM") && client.comPort.starts_with("COM"));
  // Otherwise the defaults: raw, reconnecting.
  EXPECT_TRUE(client.isRaw && client.reconnect);
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(2u, manager->GetConnections().size());
}

TEST_F(ChooserFixture, RefusedServerStopsThePairWithLogAndBox) {
  // Every ADD is refused with an error reply; any other request succeeds.
  service.SetHandler([](const std::string& type, const std::string&) -> std::optional<std::string> {
    if (type == "ADD") return Common::CCommandBuilder::MakeErrorReply("Port COM5 is in use by nobody");
    return Common::SuccessReplyText();
  });
  Linked();
  ActivityWatch activity;
  Navigate("#test");
  // The server's ADD is the only request: after it is refused, the client's ADD is never sent.
  EXPECT_EQ(std::vector<std::string>{"ADD"}, service.Types());
  const auto lines = activity.Lines();
  ASSERT_EQ(1u, lines.size());
  // ends_with, because the activity line carries text before the service's message.
  EXPECT_TRUE(lines[0].ends_with("Port COM5 is in use by nobody")) << lines[0];
  ASSERT_EQ(1u, dialogs.boxes.size());
  EXPECT_EQ(CSelectConnDlg::kTestPairFailedText, dialogs.boxes[0].text);
  EXPECT_TRUE(manager->GetConnections().empty());
}

}  // namespace
}  // namespace Gui
