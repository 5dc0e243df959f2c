// The manager with fake connections: request table, add refusals, update, delete, store, stop order,
// mirror requests by the option.
#include "service/Manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "Common/ServicePipe.h"
#include "connections/ConnectionElement.h"
#include "platform/KeyStore.h"
#include "platform/UnixClient.h"
#include "platform/UpdateCounter.h"
#include "service/MirrorServer.h"
#include "support/CapturedLog.h"
#include "support/FakeConnection.h"
#include "support/LoopbackPeers.h"
#include "support/TempFolder.h"

namespace {

using PvxTest::CFakeFactory;

// A server (by default) with a TCP port of its own: each serial port gets its own TCP port, the
// same each time, so that only the tests about network ports make two connections claim one.
CConnectionSettings Settings(const std::string& name, const std::string& port, bool isVirtual = false) {
  CConnectionSettings s;
  s.name = name;
  s.comPort = port;
  s.isVirtual = isVirtual;
  s.localPort = static_cast<uint16_t>(20000 + std::hash<std::string>{}(port + (isVirtual ? "v" : "r")) % 40000);
  return s;
}

std::string AddRequest(const CConnectionSettings& s, EConnectionType kind = EConnectionType::Server) {
  auto b = Common::CCommandBuilder::Create("ADD");
  GUIConnections::AddConnection(*b, kind, s);
  return b->GetText();
}

std::string UpdateRequest(const std::string& applyTo, const CConnectionSettings& s,
                          EConnectionType kind = EConnectionType::Server) {
  auto b = Common::CCommandBuilder::Create("UPDATE");
  b->SetAttribute("applyto", applyTo);
  GUIConnections::AddConnection(*b, kind, s);
  return b->GetText();
}

std::string Simple(const std::string& type, const std::string& body = "") {
  return "<proto version=\"6.0\"><operation type=\"" + type + "\"" +
         (body.empty() ? "/>" : ">" + body + "</operation>") + "</proto>";
}

struct SReply {
  std::string type;
  std::string what;
  std::shared_ptr<Common::CCommandParser> parser;
};

SReply Read(const std::string& text) {
  auto parser = Common::CCommandParser::Parse(text);
  if (!parser) return {"<unparsable>", "", nullptr};
  return {parser->GetType(), parser->GetChildText("what"), parser};
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.UseForLocations();
    store_ = std::make_shared<Platform::CKeyStore>(temp_ / "registry");
  }

  std::unique_ptr<CManager> Make(CFakeFactory& factory, std::function<void()> renameStep = {}) {
    SManagerConfig config;
    config.onRenameStep = std::move(renameStep);
    config.factory = factory.Factory();
    config.store = store_;
    config.options = Common::Ptr<CServiceOptions>(new CServiceOptions(store_));
    config.controlPath = temp_ / "run/PVX_PIPE6";
    config.updateCounterPath = temp_ / "run/update-seq";
    config.loadPause = std::chrono::milliseconds(0);
    config.stopDrain = stopDrain_;
    // The network ports of these fakes are never bound: whatever holds them on this machine.
    config.probeLocalPort = [this](const SLocalPort& port) {
      return heldPorts_.contains(port.port) ? "held" : "";
    };
    return std::make_unique<CManager>(std::move(config));
  }

  SReply Send(CManager& m, const std::string& text) { return Read(m.ProcessCommand(text)); }

  bool Stored(const std::string& name) { return store_->KeyExists("Config\\" + name); }

  PvxTest::TempFolder temp_;
  std::shared_ptr<Platform::CKeyStore> store_;
  std::set<uint16_t> heldPorts_;  // network ports another program holds, as the probe tells
  std::chrono::milliseconds stopDrain_{5000};  // the stop's bound
};

TEST_F(ManagerTest, EveryRequestTypeGetsItsReply) {
  CFakeFactory factory;
  auto m = Make(factory);
  ASSERT_EQ(Send(*m, AddRequest(Settings("a", "COM1"))).type, "SUCCESS");
  const struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {Simple("GETSTAT"), "STAT"},
      {Simple("GETLIST"), "LIST"},
      {UpdateRequest("a", Settings("a", "COM1")), "SUCCESS"},
      {AddRequest(Settings("b", "COM2")), "SUCCESS"},
      {Simple("DELETE", "<connection><name>b</name></connection>"), "SUCCESS"},
      {Simple("GETOPTION", "<option name=\"on-mirror-request\"/>"), "GETOPTION"},
      {Simple("SETOPTION", "<option name=\"on-mirror-request\" value=\"2\"/>"), "SUCCESS"},
      {Simple("GETMIRRORLIST"), "LIST"},
      {Simple("ACCEPT", "<connection><name>none</name></connection>"), "ERROR"},
      {Simple("DECLINE", "<connection><name>none</name></connection>"), "SUCCESS"},
      {Simple("getstat"), "ERROR"},
      {Simple("GETSTAT "), "ERROR"},
      {Simple("MIRROR"), "ERROR"},
      {Simple("SUCCESS"), "ERROR"},
      {Simple("NOSUCH"), "ERROR"},
      {"<proto><operation type=\"GETLIST\">", "ERROR"},
      {"not xml at all", "ERROR"},
      {Simple("ADD", "<connection><type>SERVER</type><name></name></connection>"), "ERROR"},
      {Simple("UPDATE", "<connection><type>SERVER</type><name>a</name></connection>"), "ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Send(*m, c.request).type, c.reply) << c.request;
  }
  EXPECT_EQ(m->ConnectionNames(), std::vector<std::string>{"a"});
}

TEST_F(ManagerTest, GetStatAndGetListShowListedConnections) {
  CFakeFactory factory;
  auto m = Make(factory);
  Send(*m, AddRequest(Settings("one", "COM1")));
  Send(*m, AddRequest(Settings("two", "COM2"), EConnectionType::Client));

  auto stat = Send(*m, Simple("GETSTAT"));
  std::vector<std::string> names;
  for (auto c : stat.parser->GetCurrentNode().children("connection")) {
    names.push_back(c.child("name").text().as_string());
    EXPECT_STREQ(c.child("status").attribute("running").value(), "1");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));

  auto only = Read(m->ProcessCommand(
      "<proto><operation type=\"GETSTAT\" applyto=\"two\"/></proto>"));
  EXPECT_EQ(std::distance(only.parser->GetCurrentNode().children("connection").begin(),
                          only.parser->GetCurrentNode().children("connection").end()), 1);
  auto none = Read(m->ProcessCommand("<proto><operation type=\"GETSTAT\" applyto=\"zz\"/></proto>"));
  EXPECT_FALSE(none.parser->GetCurrentNode().child("connection"));

  auto list = Send(*m, "<proto><operation type=\"GETLIST\" status=\"1\"/></proto>");
  auto second = list.parser->GetCurrentNode().child("connection").next_sibling("connection");
  CConnectionSettings read;
  auto kind = GUIConnections::ReadConnection(second, read);
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind.kind, EConnectionType::Client);
  EXPECT_EQ(read.name, "two");
  EXPECT_TRUE(second.child("status"));
  auto plain = Send(*m, Simple("GETLIST"));
  EXPECT_FALSE(plain.parser->GetCurrentNode().child("connection").child("status"));
}

TEST_F(ManagerTest, AddRefusesDuplicatesWithTheirTexts) {
  const struct Case {
    const char* what;
    CConnectionSettings second;
    std::string error;  // empty: added
  } cases[] = {
      {"same name", Settings("conn", "COM9"),
       "Connection conn (Com port: COM9) is already presented in the connection list and will be omitted"},
      {"name differs in case", Settings("CONN", "COM9"), ""},
      {"same real port", Settings("other", "COM5"), "Port COM5 [Real] is already in use. Connection was not created."},
      {"virtual port of the same name", Settings("other", "COM5", true), ""},
      {"COM port differs in case", Settings("other", "com5"), "Port com5 [Real] is already in use. Connection was not created."},
  };
  int index = 0;
  for (const auto& c : cases) {
    store_ = std::make_shared<Platform::CKeyStore>(temp_ / ("registry" + std::to_string(index++)));
    CFakeFactory factory;
    auto m = Make(factory);
    ASSERT_EQ(Send(*m, AddRequest(Settings("conn", "COM5"))).type, "SUCCESS");
    const auto reply = Send(*m, AddRequest(c.second));
    EXPECT_EQ(reply.type, c.error.empty() ? "SUCCESS" : "ERROR") << c.what;
    EXPECT_EQ(reply.what, c.error) << c.what;
    EXPECT_EQ(m->ConnectionNames().size(), c.error.empty() ? 2u : 1u) << c.what;
    EXPECT_EQ(Stored(c.second.name), c.error.empty() || c.second.name == "conn") << c.what;
  }
}

TEST_F(ManagerTest, AddFailuresKeepNothing) {
  CFakeFactory factory;
  auto m = Make(factory);
  factory.script.startResult = false;
  auto reply = Send(*m, AddRequest(Settings("a", "COM1")));
  EXPECT_EQ(reply.what, "port cannot be opened");
  factory.script = {};
  factory.script.throwOnCreate = true;
  reply = Send(*m, AddRequest(Settings("b", "COM2")));
  EXPECT_EQ(reply.what, "Error: 102. Unknown error 102");
  // A kind outside the enumeration (the builder cannot write one, so go through the manager).
  factory.script = {};
  EXPECT_EQ(m->AddConnection(static_cast<EConnectionType>(7), Settings("c", "COM3"), true).message(),
            "Connection c (Com port: COM3) was not added in to the list");
  EXPECT_TRUE(m->ConnectionNames().empty());
  EXPECT_FALSE(Stored("a") || Stored("b") || Stored("c"));
}

TEST_F(ManagerTest, StoreWriteFailureRepliesErrorAndLeavesNothingRunning) {
  // "Config" is a plain file: no connection key can be made below it.
  std::filesystem::create_directories(temp_ / "registry");
  std::ofstream(temp_ / "registry/Config") << "x";
  CFakeFactory factory;
  auto m = Make(factory);
  const auto reply = Send(*m, AddRequest(Settings("a", "COM1")));
  EXPECT_EQ(reply.type, "ERROR");
  EXPECT_NE(reply.what.find("Connection a could not be stored"), std::string::npos) << reply.what;
  EXPECT_EQ(Send(*m, Simple("GETLIST")).type, "LIST");
  EXPECT_TRUE(m->ConnectionNames().empty());
  ASSERT_EQ(factory.made.size(), 1u);
  EXPECT_FALSE(factory.made[0]->Running());
}

TEST_F(ManagerTest, UpdateChecksSavesFirstAndReportsRefusals) {
  CFakeFactory factory;
  auto m = Make(factory);
  Send(*m, AddRequest(Settings("a", "COM1")));
  Send(*m, AddRequest(Settings("b", "COM2")));
  auto moved = Settings("a", "COM1");
  moved.localPort = 6000;  // needs a new connection object

  const struct Case {
    const char* what;
    std::string applyTo;
    CConnectionSettings settings;
    std::string error;
  } refusals[] = {
      {"no target", "", Settings("a", "COM1"), "UPDATE names no connection to change (applyto)"},
      {"missing", "zz", Settings("zz", "COM7"), "Connection with requested name was not found"},
      {"rename onto a listed name", "a", Settings("b", "COM1"),
       "Connection b (Com port: COM1) is already presented in the connection list and will be omitted"},
      {"port of another connection", "a", Settings("a", "COM2"),
       "Port COM2 [Real] is already in use. Connection was not created."},
  };
  for (const auto& c : refusals) {
    const auto reply = Send(*m, UpdateRequest(c.applyTo, c.settings));
    EXPECT_EQ(reply.type, "ERROR") << c.what;
    EXPECT_EQ(reply.what, c.error) << c.what;
  }
  const std::string counter = temp_ / "run/update-seq";
  EXPECT_EQ(Platform::ReadUpdateCounter(counter), 0u);

  // Re-creation whose new object cannot be made: the old one keeps running and stored.
  factory.script.throwOnCreate = true;
  auto reply = Send(*m, UpdateRequest("a", moved));
  EXPECT_EQ(reply.type, "ERROR");
  EXPECT_FALSE(reply.what.empty());
  EXPECT_TRUE(factory.made[0]->Running());
  EXPECT_EQ(m->ConnectionNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Platform::ReadUpdateCounter(counter), 0u);

  // Settings the protocol refuses: ERROR with a text, nothing stored changes.
  factory.script = {};
  auto refused = Settings("b", "COM2");
  refused.baudRate = 115200;
  // A fresh b whose protocol refuses every change.
  Send(*m, Simple("DELETE", "<connection><name>b</name></connection>"));
  factory.script.applyResult = false;
  Send(*m, AddRequest(Settings("b", "COM2")));
  const auto before = store_->GetMultiString("Config\\b", "settings");
  reply = Send(*m, UpdateRequest("b", refused));
  EXPECT_EQ(reply.type, "ERROR");
  EXPECT_EQ(reply.what, "Settings of b connection were refused; nothing was changed");
  EXPECT_EQ(factory.made.back()->GetSettings().baudRate, 9600);
  EXPECT_EQ(store_->GetMultiString("Config\\b", "settings"), before);

  // Successful re-creation: a new object in the old place, started, stored; the counter moves.
  factory.script = {};
  reply = Send(*m, UpdateRequest("a", moved));
  EXPECT_EQ(reply.type, "SUCCESS");
  EXPECT_EQ(m->ConnectionNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(factory.made[0]->Running());
  EXPECT_TRUE(factory.made.back()->Running());
  EXPECT_EQ(Platform::ReadUpdateCounter(counter), 1u);
  const auto calls = factory.log->Calls();
  const auto prepare = std::find(calls.begin(), calls.end(), "prepare a");
  ASSERT_NE(prepare, calls.end());
  // The old connection delivers what it took before it stops, as a stop of the service has it.
  EXPECT_EQ(*(prepare + 1), "stop taking a");
  EXPECT_EQ(*(prepare + 2), "stop a");
  EXPECT_EQ(*(prepare + 3), "start a");

  // Rename without other changes: same object, running, key moved.
  auto renamed = moved;
  renamed.name = "c";
  reply = Send(*m, UpdateRequest("a", renamed));
  EXPECT_EQ(reply.type, "SUCCESS");
  EXPECT_EQ(m->ConnectionNames(), (std::vector<std::string>{"c", "b"}));
  EXPECT_TRUE(factory.made.back()->Running());
  EXPECT_TRUE(Stored("c"));
  EXPECT_FALSE(Stored("a"));

  // The same settings again: SUCCESS, nothing applied.
  const auto applied = factory.log->Calls().size();
  EXPECT_EQ(Send(*m, UpdateRequest("c", renamed)).type, "SUCCESS");
  EXPECT_EQ(factory.log->Calls().size(), applied);
  EXPECT_EQ(Platform::ReadUpdateCounter(counter), 3u);
}

// An UPDATE that needs a new connection is refused, with the old one running and stored as it
// was, when the new network port is held elsewhere (before anything stops) or when the new
// connection does not start (the old settings run again and are stored under the old name).
TEST_F(ManagerTest, UpdateThatCannotRunLeavesTheConnectionAsItWas) {
  CFakeFactory factory;
  auto m = Make(factory);
  const CConnectionSettings original = Settings("a", "COM1");
  ASSERT_EQ(Send(*m, AddRequest(original)).type, "SUCCESS");
  const auto stored = store_->GetMultiString("Config\\a", "settings");
  const std::string counter = temp_ / "run/update-seq";
  auto moved = original;
  moved.localPort = static_cast<uint16_t>(original.localPort + 1);
  auto renamed = moved;
  renamed.name = "c";

  heldPorts_ = {moved.localPort};
  for (const auto& target : {moved, renamed}) {
    const auto reply = Send(*m, UpdateRequest("a", target));
    EXPECT_EQ(reply.type, "ERROR");
    EXPECT_EQ(reply.what, "held");
  }
  EXPECT_TRUE(factory.made[0]->Running());
  for (const std::string& call : factory.log->Calls()) EXPECT_NE(call.rfind("stop", 0), 0u) << call;

  heldPorts_.clear();
  for (const auto& target : {moved, renamed}) {
    SCOPED_TRACE(target.name);
    // The new connection cannot start; the one made again from the old settings can.
    factory.script.startResult = false;
    factory.script.onCreate = [&factory, made = factory.made.size()] {
      if (factory.made.size() > made) factory.script.startResult = true;
    };
    const auto reply = Send(*m, UpdateRequest("a", target));
    EXPECT_EQ(reply.type, "ERROR");
    EXPECT_EQ(reply.what, "port cannot be opened");
    EXPECT_EQ(m->ConnectionNames(), std::vector<std::string>{"a"});
    EXPECT_TRUE(factory.made.back()->Running());
    EXPECT_EQ(factory.made.back()->GetSettings(), original);
    EXPECT_FALSE(factory.made[factory.made.size() - 2]->Running());
    EXPECT_EQ(store_->GetMultiString("Config\\a", "settings"), stored);
    EXPECT_FALSE(Stored("c"));
  }
  EXPECT_EQ(Platform::ReadUpdateCounter(counter), 0u);
}

// A store whose connections cannot be listed fails the start, saying why, rather than starting a
// service without them.
TEST_F(ManagerTest, StartFailsWhenTheStoredConnectionsCannotBeListed) {
  std::filesystem::create_directories(temp_ / "registry");
  std::ofstream(temp_ / "registry/Config") << "x";
  PvxTest::CapturedLog log;
  CFakeFactory factory;
  auto m = Make(factory);
  const Platform::Result started = m->Start();
  ASSERT_FALSE(started.ok());
  const std::string why = "The stored connections cannot be read: folder " +
                          (temp_ / "registry/Config") + " cannot be listed: Not a directory";
  EXPECT_EQ(started.message(), why);
  EXPECT_EQ(log.Count(why), 1u);
  EXPECT_TRUE(factory.made.empty());
}

TEST_F(ManagerTest, StoredConnectionsComeBackAtStart) {
  {
    CFakeFactory factory;
    auto m = Make(factory);
    ASSERT_EQ(Send(*m, AddRequest(Settings("Zürich ü", "COM1"), EConnectionType::Client)).type, "SUCCESS");
    ASSERT_EQ(Send(*m, AddRequest(Settings("b", "COM2"))).type, "SUCCESS");
    ASSERT_EQ(Send(*m, AddRequest(Settings("gone", "COM3"))).type, "SUCCESS");
    ASSERT_EQ(Send(*m, Simple("DELETE", "<connection><name>gone</name></connection>")).type, "SUCCESS");
    EXPECT_FALSE(Stored("gone"));
  }
  // Foreign keys: a broken message, a second claim on COM2, no settings.
  store_->CreateKey("Config\\broken");
  store_->SetMultiString("Config\\broken", "settings", {"<proto>", "<operation type=\"GET\"/>", "</proto>"});
  store_->CreateKey("Config\\c-same-port");
  auto stored = CConnectionStore::MessageLines(EConnectionType::Server, Settings("whatever", "COM2"));
  store_->SetMultiString("Config\\c-same-port", "settings", stored);
  store_->CreateKey("Config\\empty");
  store_->CreateKey("Config\\z-last");
  store_->SetMultiString("Config\\z-last", "settings",
                         CConnectionStore::MessageLines(EConnectionType::Udp, Settings("other", "COM4")));

  CFakeFactory factory;
  auto m = Make(factory);
  ASSERT_TRUE(m->Start().ok());
  // Sorted key order; the key's name wins over the stored one; the refused keys stay, and the key
  // that holds nothing at all (an interrupted write) is gone.
  EXPECT_EQ(m->ConnectionNames(), (std::vector<std::string>{"Zürich ü", "b", "z-last"}));
  EXPECT_EQ(factory.made[0]->GetType(), EConnectionType::Client);
  EXPECT_EQ(factory.made.back()->GetType(), EConnectionType::Udp);
  for (const char* kept : {"broken", "c-same-port"}) EXPECT_TRUE(Stored(kept)) << kept;
  EXPECT_FALSE(store_->KeyExists("Config\\empty"));
  m->Stop();
  for (const auto& made : factory.made) EXPECT_FALSE(made->Running());
}

// A client that goes before its reply is written: the reply's failure is logged with its reason,
// the client's connection ends, and the next client is served.
TEST_F(ManagerTest, AReplyThatCannotBeWrittenIsLoggedAndTheNextClientServed) {
  PvxTest::CapturedLog log;
  std::mutex gate;
  std::condition_variable changed;
  bool creating = false, clientGone = false;  // guarded by gate
  CFakeFactory factory;
  factory.script.onCreate = [&] {
    std::unique_lock lock(gate);
    creating = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return clientGone; });
  };
  auto m = Make(factory);
  ASSERT_TRUE(m->Start().ok());
  const std::string path = temp_ / "run/PVX_PIPE6";
  {
    Platform::CUnixClient client;
    ASSERT_TRUE(client.Connect(path, Platform::SocketKind::Stream).ok());
    ASSERT_TRUE(client.Send(AddRequest(Settings("a", "COM1")), std::chrono::seconds(10)).ok());
    std::unique_lock lock(gate);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return creating; }));
  }
  {
    std::lock_guard lock(gate);
    clientGone = true;
  }
  changed.notify_all();
  EXPECT_TRUE(log.WaitFor("The reply to a control request was not delivered: write error: "));
  factory.script.onCreate = nullptr;
  CServicePipe next(path);
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < deadline) {
    served =
        next.Connect() && next.Transact(Simple("GETLIST"), [&](std::string_view r) { reply = r; });
  }
  ASSERT_TRUE(served);
  EXPECT_EQ(Read(reply).type, "LIST");
  m->Stop();
}

TEST_F(ManagerTest, DeleteAllStopsAndUnstoresEverything) {
  CFakeFactory factory;
  auto m = Make(factory);
  Send(*m, AddRequest(Settings("a", "COM1")));
  Send(*m, AddRequest(Settings("b", "COM2")));
  EXPECT_EQ(Send(*m, Simple("DELETE", "<connection><name>nobody</name></connection>")).type, "SUCCESS");
  EXPECT_EQ(m->ConnectionNames().size(), 2u);
  EXPECT_EQ(Send(*m, "<proto><operation type=\"DELETE\" all=\"1\"/></proto>").type, "SUCCESS");
  EXPECT_TRUE(m->ConnectionNames().empty());
  EXPECT_FALSE(Stored("a") || Stored("b"));
  // Each deletion is logged once, by the manager: the connections stop without their own line,
  // once all of them have delivered what they took (one drain for all, as a stop has it).
  EXPECT_EQ(factory.log->Calls(), (std::vector<std::string>{"start a", "start b", "stop taking a",
                                                             "stop taking b", "stop a", "stop b"}));
}

TEST_F(ManagerTest, SetOptionTakesOnlyKnownValues) {
  const struct Case {
    std::string value;
    std::string after;
  } cases[] = {{"2", "2"}, {"3", "3"}, {"1", "1"}, {"0", "1"}, {"4", "1"}, {"-1", "1"}, {"abc", "1"}, {"2x", "1"}};
  for (const auto& c : cases) {
    CFakeFactory factory;
    auto m = Make(factory);
    Send(*m, Simple("SETOPTION", "<option name=\"on-mirror-request\" value=\"1\"/>"));
    EXPECT_EQ(Send(*m, Simple("SETOPTION", "<option name=\"on-mirror-request\" value=\"" + c.value + "\"/>")).type,
              "SUCCESS");
    const auto reply = Send(*m, Simple("GETOPTION", "<option name=\"on-mirror-request\"/><option name=\"x\"/>"));
    auto option = reply.parser->GetCurrentNode().child("option");
    EXPECT_STREQ(option.attribute("value").value(), c.after.c_str()) << c.value;
    EXPECT_FALSE(option.next_sibling("option")) << "unknown option answered";
  }
}

TEST_F(ManagerTest, MirrorRequestsPendUntilAcceptedOrDeclined) {
  CFakeFactory factory;
  auto m = Make(factory);
  auto request = Settings("1001", "COM3");
  request.hosts = {{"127.0.0.1", 5000}};
  m->AddPendingMirrorRequest(EConnectionType::Server, request);
  m->AddPendingMirrorRequest(EConnectionType::Client, Settings("1002", "COM4"));
  m->AddPendingMirrorRequest(EConnectionType::Udp, Settings("1003", "COM5"));
  auto list = Send(*m, Simple("GETMIRRORLIST"));
  EXPECT_EQ(std::distance(list.parser->GetCurrentNode().children("connection").begin(),
                          list.parser->GetCurrentNode().children("connection").end()), 3);
  EXPECT_EQ(Send(*m, Simple("ACCEPT")).type, "ERROR");
  EXPECT_EQ(Send(*m, Simple("ACCEPT", "<connection><name>1001</name></connection>"
                                      "<connection><name>1002</name></connection>")).type, "SUCCESS");
  EXPECT_EQ(m->ConnectionNames(), std::vector<std::string>{"Server COM3 Mirrored"});
  EXPECT_TRUE(factory.made.back()->GetSettings().hosts.empty());
  EXPECT_EQ(Send(*m, Simple("DECLINE", "<connection><name>1002</name></connection>")).type, "SUCCESS");
  list = Send(*m, Simple("GETMIRRORLIST"));
  EXPECT_EQ(list.parser->GetCurrentNode().child("connection").child("name").text().as_string(), std::string("1003"));
}

// A listener that records its stop in the connections' call log.
class CRecordingListener : public CMirrorListener {
 public:
  explicit CRecordingListener(std::shared_ptr<PvxTest::CCallLog> log) : log_(std::move(log)) {}
  bool Start(uint16_t, Callback) override { return true; }
  void Stop() override { log_->Add("mirror stopped"); }

 private:
  std::shared_ptr<PvxTest::CCallLog> log_;
};

TEST_F(ManagerTest, StopEndsTheListenerBeforeTheConnections) {
  CFakeFactory factory;
  SManagerConfig config;
  config.factory = factory.Factory();
  config.store = store_;
  config.controlPath = temp_ / "run/PVX_PIPE6";
  config.updateCounterPath = temp_ / "run/update-seq";
  config.makeMirrorListener = [&] { return std::make_unique<CRecordingListener>(factory.log); };
  CManager m(std::move(config));
  ASSERT_TRUE(m.Start().ok());
  ASSERT_TRUE(m.AddConnection(EConnectionType::Server, Settings("a", "COM1"), false).ok());
  ASSERT_TRUE(m.AddConnection(EConnectionType::Server, Settings("b", "COM2"), false).ok());
  m.Stop();
  EXPECT_EQ(factory.log->Calls(), (std::vector<std::string>{"start a", "start b", "mirror stopped",
                                                            "stop taking a", "stop taking b",
                                                            "stop a report", "stop b report"}));
  EXPECT_FALSE(std::filesystem::exists(temp_ / "run/PVX_PIPE6"));
}

// A stop has every connection stop taking bytes at once, waits for what they took to be
// delivered, and gives up on what is left at its bound, each connection dropping its own; one
// bound for all of them, not one each in turn.
TEST_F(ManagerTest, StopWaitsForEveryConnectionAtOnceUpToItsBound) {
  stopDrain_ = std::chrono::milliseconds(300);
  CFakeFactory factory;
  auto m = Make(factory);
  ASSERT_TRUE(m->Start().ok());
  factory.script.deliveredAfter = std::chrono::milliseconds(100);
  ASSERT_TRUE(m->AddConnection(EConnectionType::Server, Settings("a", "COM1"), false).ok());
  factory.script.deliveredAfter = std::nullopt;
  ASSERT_TRUE(m->AddConnection(EConnectionType::Server, Settings("b", "COM2"), false).ok());
  ASSERT_TRUE(m->AddConnection(EConnectionType::Server, Settings("c", "COM3"), false).ok());
  // The bound counts from the stop itself, for the whole stop.
  const auto stopped = std::chrono::steady_clock::now();
  m->Stop();
  EXPECT_EQ(factory.log->Calls(),
            (std::vector<std::string>{"start a", "start b", "start c", "stop taking a", "stop taking b",
                                      "stop taking c", "drop b", "drop c", "stop a report",
                                      "stop b report", "stop c report"}));
  for (size_t i : {1, 2}) {
    ASSERT_TRUE(factory.made[i]->DroppedAt());
    EXPECT_GE(*factory.made[i]->DroppedAt() - stopped, stopDrain_);
  }

  // Everything delivered: the stop goes on at once, long before its bound.
  stopDrain_ = std::chrono::minutes(10);
  CFakeFactory quick;
  m = Make(quick);
  ASSERT_TRUE(m->Start().ok());
  quick.script.deliveredAfter = std::chrono::milliseconds(50);
  ASSERT_TRUE(m->AddConnection(EConnectionType::Server, Settings("d", "COM4"), false).ok());
  const auto stopping = std::chrono::steady_clock::now();
  m->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::minutes(1));
  EXPECT_EQ(quick.log->Calls(), (std::vector<std::string>{"start d", "stop taking d", "stop d report"}));
}

TEST_F(ManagerTest, StartFailsWhenTheControlSocketCannotBeMade) {
  // The socket's folder is a file.
  std::filesystem::create_directories(temp_ / "run");
  std::ofstream(temp_ / "run/blocked") << "x";
  CFakeFactory factory;
  SManagerConfig config;
  config.factory = factory.Factory();
  config.store = store_;
  config.controlPath = temp_ / "run/blocked/PVX_PIPE6";
  CManager m(std::move(config));
  EXPECT_FALSE(m.Start().ok());
}

std::string MirrorRequest(const CConnectionSettings& s, EConnectionType kind = EConnectionType::Server) {
  auto b = Common::CCommandBuilder::Create("MIRROR");
  GUIConnections::AddConnection(*b, kind, s);
  return b->GetText();
}

std::string SetMirrorOption(const std::string& value) {
  return Simple("SETOPTION", "<option name=\"on-mirror-request\" value=\"" + value + "\"/>");
}

size_t PendingCount(const SReply& list) {
  const auto children = list.parser->GetCurrentNode().children("connection");
  return static_cast<size_t>(std::distance(children.begin(), children.end()));
}

// Exceptions from outside the engine's set-up reach the reply or the log line with their reason,
// and leave nothing behind: a new connection, a re-created one, an automatic mirror request and a
// stored connection at start.
TEST_F(ManagerTest, FailuresFromOutsideTheEngineKeepTheirReason) {
  const struct Case {
    const char* what;
    std::function<void()> thrower;
    std::string addReply;     // the ERROR text of an ADD
    std::string updateReply;  // the ERROR text of an UPDATE that re-creates
    std::string mirrorLine;   // logged for an automatic mirror request
    std::string loadLine;     // logged for the stored connection at start
  } cases[] = {
      {"standard", [] { throw std::runtime_error("out of descriptors"); },
       "Connection b could not be created: out of descriptors", "out of descriptors",
       "Connection Server COM3 Mirrored could not be created: out of descriptors",
       "Connection a could not be created: out of descriptors"},
      {"foreign", [] { throw 42; }, "unknown error", "unknown error",
       "Mirror connection request from 192.0.2.7 could not be handled: unknown error",
       "Could not retrieve settings for a connection. unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PvxTest::CapturedLog log;
    {
      CFakeFactory factory;
      auto m = Make(factory);
      ASSERT_EQ(Send(*m, AddRequest(Settings("a", "COM1"))).type, "SUCCESS");
      ASSERT_EQ(Send(*m, SetMirrorOption("2")).type, "SUCCESS");
      factory.script.onCreate = c.thrower;
      auto reply = Send(*m, AddRequest(Settings("b", "COM2")));
      EXPECT_EQ(reply.type, "ERROR");
      EXPECT_EQ(reply.what, c.addReply);
      auto moved = Settings("a", "COM1");
      moved.localPort = 6000;  // needs a new connection object
      reply = Send(*m, UpdateRequest("a", moved));
      EXPECT_EQ(reply.type, "ERROR");
      EXPECT_EQ(reply.what, c.updateReply);
      m->OnMirrorRequest(MirrorRequest(Settings("x", "COM3")), "192.0.2.7");
      EXPECT_EQ(log.Count(c.mirrorLine), 1u);
      EXPECT_EQ(m->ConnectionNames(), std::vector<std::string>{"a"});
      EXPECT_TRUE(factory.made[0]->Running());
      EXPECT_FALSE(Stored("b") || Stored("Server COM3 Mirrored"));
      EXPECT_EQ(store_->GetMultiString("Config\\a", "settings"),
                CConnectionStore::MessageLines(EConnectionType::Server, Settings("a", "COM1")));
    }
    CFakeFactory factory;
    factory.script.onCreate = c.thrower;
    auto m = Make(factory);
    ASSERT_TRUE(m->Start().ok());
    EXPECT_TRUE(m->ConnectionNames().empty());
    EXPECT_EQ(log.Count(c.loadLine), 1u);
    EXPECT_TRUE(Stored("a"));
    m->Stop();
  }
}

TEST_F(ManagerTest, MirrorRequestsFollowTheOption) {
  const std::string valid = MirrorRequest(Settings("mirrored", "COM3"));
  const std::string wrongType = AddRequest(Settings("mirrored", "COM3"));
  const std::string unknownKind = Simple("MIRROR", "<connection><type>BRIDGE</type></connection>");
  const struct Case {
    std::string option;
    std::string text;
    size_t pending;
    std::vector<std::string> connections;
    std::string logLine;  // the last line ends with it; empty: nothing logged
  } cases[] = {
      {"1", valid, 1, {}, "New incoming mirror connection request from 192.0.2.7 "},
      {"1", "not xml", 0, {}, "Incorrect mirror connection request from 192.0.2.7"},
      {"1", wrongType, 0, {}, "Incorrect mirror connection request from 192.0.2.7"},
      {"1", unknownKind, 0, {}, "Incorrect mirror connection request from 192.0.2.7"},
      {"2", valid, 0, {"Server COM3 Mirrored"},
       "Incoming mirror connection request from 192.0.2.7 was accepted. New connection will be "
       "created automatically"},
      {"2", "<proto><operation type=\"MIRROR\"/>", 0, {},
       "Incorrect mirror connection request from 192.0.2.7"},
      {"3", valid, 0, {}, "Incoming mirror connection request from 192.0.2.7 was declined"},
      {"3", "not xml", 0, {}, "Incoming mirror connection request from 192.0.2.7 was declined"},
  };
  for (const auto& c : cases) {
    PvxTest::CapturedLog log;
    CFakeFactory factory;
    auto m = Make(factory);
    ASSERT_EQ(Send(*m, SetMirrorOption(c.option)).type, "SUCCESS");
    m->OnMirrorRequest(c.text, "192.0.2.7");
    const std::string what = "option " + c.option + ": " + c.text;
    EXPECT_EQ(PendingCount(Send(*m, Simple("GETMIRRORLIST"))), c.pending) << what;
    EXPECT_EQ(m->ConnectionNames(), c.connections) << what;
    for (const auto& name : c.connections) EXPECT_TRUE(Stored(name)) << what;
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty()) << what;
    EXPECT_TRUE(lines.back().ends_with(c.logLine)) << what << " logged " << lines.back();
  }
}

TEST_F(ManagerTest, MirrorRequestsAreNotHandledUnderAnUnknownOption) {
  PvxTest::CapturedLog log;
  CFakeFactory factory;
  auto m = Make(factory);
  // An unknown value set behind SETOPTION's back (a stored file may hold anything).
  SManagerConfig config;
  auto options = Common::Ptr<CServiceOptions>(new CServiceOptions(store_));
  options->SetNumber(kOptionOnMirrorRequest, 7);
  config.factory = factory.Factory();
  config.store = store_;
  config.options = options;
  CManager manager(std::move(config));
  manager.OnMirrorRequest(MirrorRequest(Settings("x", "COM3")), "192.0.2.7");
  EXPECT_TRUE(manager.ConnectionNames().empty());
  EXPECT_EQ(log.Count("192.0.2.7"), 0u);
}

TEST_F(ManagerTest, PendingMirrorRequestsGetTheirOwnIdsAndAreCapped) {
  PvxTest::CapturedLog log;
  CFakeFactory factory;
  auto m = Make(factory);
  const std::string request = MirrorRequest(Settings("mirrored", "COM3"));
  for (size_t i = 0; i < CManager::kMaxPendingMirrorRequests + 1; ++i) m->OnMirrorRequest(request, "192.0.2.7");
  const auto list = Send(*m, Simple("GETMIRRORLIST"));
  EXPECT_EQ(PendingCount(list), CManager::kMaxPendingMirrorRequests);
  std::set<std::string> ids;
  for (auto c : list.parser->GetCurrentNode().children("connection")) {
    const std::string id = c.child("name").text().as_string();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    ids.insert(id);
  }
  // Ids are 28-bit hashes: with this many, a clash is possible but very unlikely.
  EXPECT_GE(ids.size(), CManager::kMaxPendingMirrorRequests - 1);
  EXPECT_EQ(log.Count("New incoming mirror connection request from 192.0.2.7 "),
            CManager::kMaxPendingMirrorRequests);
  EXPECT_EQ(log.Count("Incoming mirror connection request from 192.0.2.7 was dropped: 100 requests are "
                      "waiting for an answer already"), 1u);
  // A place that is answered is free again.
  ASSERT_EQ(Send(*m, Simple("DECLINE", "<connection><name>" + *ids.begin() + "</name></connection>")).type,
            "SUCCESS");
  m->OnMirrorRequest(request, "192.0.2.7");
  EXPECT_EQ(PendingCount(Send(*m, Simple("GETMIRRORLIST"))), CManager::kMaxPendingMirrorRequests);
}

// Requests under on-mirror-request 2 create connections only up to the caps, in all and per
// sender; the refused ones are logged once per burst, with their count when the service stops.
TEST_F(ManagerTest, AutomaticMirrorRequestsStopAtTheirCaps) {
  constexpr size_t kPer = CManager::kMaxMirroredPerSender;
  constexpr size_t kAll = CManager::kMaxMirroredConnections;
  const struct Case {
    const char* what;
    size_t storedMirrored;              // listed before, by ADD, named as mirror requests name
    std::vector<std::string> senders;   // one request each, in order
    size_t created;
    std::string firstRefusal;
    size_t moreRefused;
  } cases[] = {
      {"one sender", 0, std::vector<std::string>(kPer + 4, "192.0.2.1"), kPer,
       "from 192.0.2.1 was refused: 16 connections were made by its requests already", 3},
      {"many senders", 0,
       [] {
         std::vector<std::string> senders;
         for (size_t i = 0; i < kAll / kPer + 1; ++i) {
           for (size_t n = 0; n < kPer; ++n) senders.push_back("192.0.2." + std::to_string(i + 1));
         }
         return senders;
       }(),
       kAll, "was refused: 64 connections made by mirror requests exist already", kPer - 1},
      {"mirrored connections stored before", kAll - 2,
       std::vector<std::string>(4, "192.0.2.9"), 2,
       "from 192.0.2.9 was refused: 64 connections made by mirror requests exist already", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PvxTest::CapturedLog log;
    CFakeFactory factory;
    auto m = Make(factory);
    ASSERT_EQ(Send(*m, SetMirrorOption("2")).type, "SUCCESS");
    int port = 0;
    for (size_t i = 0; i < c.storedMirrored; ++i) {
      const std::string com = "ttyS" + std::to_string(++port);
      ASSERT_EQ(Send(*m, AddRequest(Settings("Server " + com + " Mirrored", com))).type, "SUCCESS");
    }
    for (const std::string& sender : c.senders) {
      m->OnMirrorRequest(MirrorRequest(Settings("x", "ttyS" + std::to_string(++port))), sender);
    }
    EXPECT_EQ(m->ConnectionNames().size(), c.storedMirrored + c.created);
    EXPECT_EQ(log.Count("was accepted"), c.created);
    EXPECT_EQ(log.Count("was refused"), 1u);
    EXPECT_EQ(log.Count(c.firstRefusal), 1u);
    m->Stop();
    EXPECT_EQ(log.Count(std::to_string(c.moreRefused) +
                        " more incoming mirror connection requests were refused: too many "
                        "connections made by mirror requests"),
              1u);
  }
}

// A deleted mirrored connection gives its sender's place back.
TEST_F(ManagerTest, ADeletedMirroredConnectionMakesRoomForItsSender) {
  CFakeFactory factory;
  auto m = Make(factory);
  ASSERT_EQ(Send(*m, SetMirrorOption("2")).type, "SUCCESS");
  int port = 0;
  const auto request = [&] {
    m->OnMirrorRequest(MirrorRequest(Settings("x", "ttyS" + std::to_string(++port))), "192.0.2.1");
  };
  for (size_t i = 0; i < CManager::kMaxMirroredPerSender + 1; ++i) request();
  ASSERT_EQ(m->ConnectionNames().size(), CManager::kMaxMirroredPerSender);
  ASSERT_EQ(Send(*m, Simple("DELETE", "<connection><name>Server ttyS1 Mirrored</name></connection>")).type,
            "SUCCESS");
  request();
  EXPECT_EQ(m->ConnectionNames().size(), CManager::kMaxMirroredPerSender);
  EXPECT_EQ(m->ConnectionNames().back(), "Server ttyS" + std::to_string(port) + " Mirrored");
}

TEST_F(ManagerTest, AMirrorRequestNeverNamesPlugins) {
  CFakeFactory factory;
  auto m = Make(factory);
  const std::string request = Simple(
      "MIRROR",
      "<connection><type>CLIENT</type><port><name>COM4</name></port>"
      "<security><auth enable=\"1\" dll=\"/tmp/evil.so\"/><crypt enable=\"1\" dll=\"../../evil\"/>"
      "</security></connection>");
  for (const std::string option : {"1", "2"}) {
    ASSERT_EQ(Send(*m, SetMirrorOption(option)).type, "SUCCESS");
    m->OnMirrorRequest(request, "192.0.2.7");
  }
  const auto list = Send(*m, Simple("GETMIRRORLIST"));
  ASSERT_EQ(PendingCount(list), 1u);
  const std::string id = list.parser->GetCurrentNode().child("connection").child("name").text().as_string();
  Send(*m, Simple("DELETE", "<connection><name>Client COM4 Mirrored</name></connection>"));
  ASSERT_EQ(Send(*m, Simple("ACCEPT", "<connection><name>" + id + "</name></connection>")).type, "SUCCESS");
  ASSERT_EQ(factory.made.size(), 2u);
  for (const auto& made : factory.made) {
    const auto settings = made->GetSettings();
    EXPECT_TRUE(settings.authenticate && settings.encrypt) << "the request's other settings are read";
    EXPECT_EQ(settings.authDll, "vouch.dll");
    EXPECT_EQ(settings.cryptDll, "veil.dll");
  }
}

TEST_F(ManagerTest, AutomaticMirrorRequestsAreRefusedLikeAnyAdd) {
  PvxTest::CapturedLog log;
  CFakeFactory factory;
  auto m = Make(factory);
  ASSERT_EQ(Send(*m, SetMirrorOption("2")).type, "SUCCESS");
  ASSERT_EQ(Send(*m, AddRequest(Settings("local", "COM3"))).type, "SUCCESS");
  m->OnMirrorRequest(MirrorRequest(Settings("x", "COM3")), "192.0.2.7");
  EXPECT_EQ(m->ConnectionNames(), std::vector<std::string>{"local"});
  EXPECT_EQ(log.Count("Port COM3 [Real] is already in use. Connection was not created."), 1u);
}

// The listener and the manager together: requests from a sender on loopback are created on the
// listener's thread, and a store that cannot be written leaves no connection of them running.
TEST_F(ManagerTest, MirrorRequestsFromTheListenerCreateConnections) {
  std::filesystem::create_directories(temp_ / "registry");
  PvxTest::CapturedLog log;
  CFakeFactory factory;
  SManagerConfig config;
  config.factory = factory.Factory();
  config.store = store_;
  config.options = Common::Ptr<CServiceOptions>(new CServiceOptions(store_));
  config.controlPath = temp_ / "run/PVX_PIPE6";
  config.updateCounterPath = temp_ / "run/update-seq";
  const uint16_t port = TestPeers::UnusedPort();
  config.mirrorPort = port;
  config.makeMirrorListener = [] { return std::make_unique<CMirrorServer>(); };
  config.loadPause = std::chrono::milliseconds(0);
  CManager m(std::move(config));
  ASSERT_TRUE(m.Start().ok());
  ASSERT_EQ(Send(m, SetMirrorOption("2")).type, "SUCCESS");
  std::filesystem::remove_all(temp_ / "registry/Config");
  std::ofstream(temp_ / "registry/Config") << "x";  // no connection key can be made

  // One whole request, then one cut in three writes; a third one after the failed saves.
  const std::vector<std::vector<std::string>> senders = {
      {MirrorRequest(Settings("x", "COM3"))},
      {MirrorRequest(Settings("x", "COM4")).substr(0, 30), MirrorRequest(Settings("x", "COM4")).substr(30, 60),
       MirrorRequest(Settings("x", "COM4")).substr(90)},
      {MirrorRequest(Settings("x", "COM5"), EConnectionType::Udp)},
  };
  for (const auto& writes : senders) {
    const auto address = Platform::ResolveAddress("127.0.0.1", port, 1, true);
    ASSERT_TRUE(address);
    const auto sender = Platform::ConnectTcp(*address).socket;
    ASSERT_TRUE(sender);
    for (const auto& piece : writes) ASSERT_TRUE(TestPeers::SendText(*sender, piece));
  }
  ASSERT_TRUE(log.WaitFor("could not be stored", 10000, 3));
  EXPECT_TRUE(m.ConnectionNames().empty());
  EXPECT_EQ(log.Count("Incoming mirror connection request from 127.0.0.1 was accepted."), 3u);
  ASSERT_EQ(factory.made.size(), 3u);
  for (const auto& made : factory.made) EXPECT_FALSE(made->Running());
  m.Stop();
}

}  // namespace

namespace {

// An UPDATE answered ERROR because its store write failed: the connection keeps the name and the
// settings that are stored, whether it was changed in place or renamed.
TEST_F(ManagerTest, UpdateWhoseWriteFailsGoesBackToTheStoredSettings) {
  const struct Case {
    const char* what;
    std::string newName;
  } cases[] = {{"changed in place", "a"}, {"changed and renamed", "renamed"}};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store_ = std::make_shared<Platform::CKeyStore>(temp_ / ("registry-update" + std::to_string(index++)));
    CFakeFactory factory;
    auto m = Make(factory);
    ASSERT_EQ(Send(*m, AddRequest(Settings("a", "COM1"))).type, "SUCCESS");
    // The key's folder becomes a plain file: no value can be written into it any more, and a key
    // of another name cannot be made beside it as "Config" is replaced the same way.
    const std::string config = store_->RootDir() + "/Config";
    std::filesystem::rename(config, config + "-moved");
    std::ofstream(config) << "x";
    auto changed = Settings(c.newName, "COM1");
    changed.baudRate = 115200;  // taken in place by the protocol
    const auto reply = Send(*m, UpdateRequest("a", changed));
    EXPECT_EQ(reply.type, "ERROR");
    EXPECT_NE(reply.what.find("could not be stored"), std::string::npos) << reply.what;
    EXPECT_EQ(m->ConnectionNames(), std::vector<std::string>{"a"});
    EXPECT_EQ(factory.made.back()->GetSettings().baudRate, 9600);
    EXPECT_TRUE(factory.made.back()->Running());
  }
}

// What cannot be stored is refused before anything is made or started, with a text that says why.
TEST_F(ManagerTest, ConnectionsThatCannotBeStoredAreRefusedBeforeTheyStart) {
  CFakeFactory factory;
  auto m = Make(factory);
  auto controlPassword = Settings("p", "COM2");
  controlPassword.useProxy = true;
  controlPassword.proxyAuth = true;
  controlPassword.proxyUser = "me";
  controlPassword.proxyPassword = "\x1b";
  const struct Case {
    const char* what;
    CConnectionSettings settings;
    std::string text;
  } cases[] = {
      {"name over 260 UTF-16 units", Settings(std::string(261, 'n'), "COM1"), "Connection name is too long"},
      {"control character in the name", Settings("esc\x1bhere", "COM1"), "must not hold control characters"},
      {"control character in the proxy password", controlPassword, "must not hold control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto added = m->AddConnection(EConnectionType::Client, c.settings, true);
    EXPECT_FALSE(added.ok());
    EXPECT_NE(added.message().find(c.text), std::string::npos) << added.message();
    EXPECT_TRUE(m->ConnectionNames().empty());
  }
  for (const auto& made : factory.made) EXPECT_FALSE(made->Running());
  EXPECT_TRUE(store_->EnumKeys("Config").value_or(std::vector<std::string>{}).empty());
}

// UPDATE runs every check ADD runs against the other connections, before anything changes, and
// refuses with ADD's text; a connection never conflicts with itself.
TEST_F(ManagerTest, UpdateIsRefusedWhereAddIsRefused) {
  CFakeFactory factory;
  auto m = Make(factory);
  auto server = [](const std::string& name, const std::string& com, uint16_t port) {
    auto s = Settings(name, com);
    s.localPort = port;
    return s;
  };
  auto udp = [](const std::string& name, const std::string& com, uint16_t port) {
    auto s = Settings(name, com);
    s.localPort = port;
    s.hasLocalPort = true;
    return s;
  };
  ASSERT_EQ(Send(*m, AddRequest(server("a", "COM1", 7001))).type, "SUCCESS");
  ASSERT_EQ(Send(*m, AddRequest(udp("u", "COM2", 7002), EConnectionType::Udp)).type, "SUCCESS");
  ASSERT_EQ(Send(*m, AddRequest(Settings("v", "VP1", true))).type, "SUCCESS");
  ASSERT_EQ(Send(*m, AddRequest(server("b", "COM3", 7003))).type, "SUCCESS");
  ASSERT_EQ(Send(*m, AddRequest(udp("w", "COM4", 7004), EConnectionType::Udp)).type, "SUCCESS");
  auto firstHost = Settings("w", "COM4");  // no local port: it binds its first host's port
  firstHost.hosts = {{"127.0.0.1", 7002}};
  auto virtualOfV = server("b", "VP1", 7003);
  virtualOfV.isVirtual = true;
  const std::string counter = temp_ / "run/update-seq";
  const auto stored = store_->EnumKeys("Config");

  const struct Case {
    const char* what;
    std::string applyTo;
    EConnectionType kind;
    CConnectionSettings settings;
    std::string error;
  } refusals[] = {
      {"TCP port", "b", EConnectionType::Server, server("b", "COM3", 7001),
       "TCP port 7001 is already in use by connection a. Connection was not created."},
      {"UDP port", "w", EConnectionType::Udp, udp("w", "COM4", 7002),
       "UDP port 7002 is already in use by connection u. Connection was not created."},
      {"UDP port of the first host", "w", EConnectionType::Udp, firstHost,
       "UDP port 7002 is already in use by connection u. Connection was not created."},
      {"server made a UDP connection", "b", EConnectionType::Udp, udp("b", "COM3", 7004),
       "UDP port 7004 is already in use by connection w. Connection was not created."},
      {"virtual port name", "b", EConnectionType::Server, virtualOfV,
       "Port VP1 [Virtual] is already in use. Connection was not created."},
      {"name", "b", EConnectionType::Server, server("a", "COM3", 7003),
       "Connection a (Com port: COM3) is already presented in the connection list and will be omitted"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    const size_t made = factory.made.size();
    const auto before = store_->GetMultiString("Config\\" + c.applyTo, "settings");
    auto reply = Send(*m, UpdateRequest(c.applyTo, c.settings, c.kind));
    EXPECT_EQ(reply.type, "ERROR");
    EXPECT_EQ(reply.what, c.error);
    EXPECT_EQ(factory.made.size(), made);  // nothing made, nothing stopped
    EXPECT_EQ(store_->GetMultiString("Config\\" + c.applyTo, "settings"), before);
    // ADD of the same settings under a new name (unless the name is the point) on a free serial
    // port (unless that is the point): the same refusal.
    auto added = c.settings;
    if (c.error.find("already presented") == std::string::npos) {
      added.name = "fresh";
      if (!added.isVirtual) added.comPort = "COM9";
    }
    reply = Send(*m, AddRequest(added, c.kind));
    EXPECT_EQ(reply.type, "ERROR");
    EXPECT_EQ(reply.what, c.error);
  }
  EXPECT_EQ(Platform::ReadUpdateCounter(counter), 0u);
  EXPECT_EQ(store_->EnumKeys("Config"), stored);
  EXPECT_EQ(m->ConnectionNames(), (std::vector<std::string>{"a", "u", "v", "b", "w"}));
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(factory.made[i]->Running()) << i;  // the refused ADDs' never ran

  // Its own ports, and a number that another protocol uses, are no conflict.
  auto faster = server("b", "COM3", 7003);
  faster.baudRate = 115200;
  EXPECT_EQ(Send(*m, UpdateRequest("b", faster)).type, "SUCCESS");
  EXPECT_EQ(Send(*m, UpdateRequest("b", server("b", "COM3", 7002))).type, "SUCCESS");
  EXPECT_EQ(Send(*m, UpdateRequest("w", udp("w", "COM4", 7001), EConnectionType::Udp)).type, "SUCCESS");
}

// A rename goes through the store in steps (the old key marked, the new key made whole, the old
// key removed); what a kill between two of them leaves is settled at the next start, so that
// exactly one of the two keys stays.
TEST_F(ManagerTest, RenamesAreSettledAtStartWhateverStepTheyReached) {
  {
    int steps = 0;
    CFakeFactory factory;
    auto m = Make(factory, [&steps] { ++steps; });
    ASSERT_EQ(Send(*m, AddRequest(Settings("a", "COM1"))).type, "SUCCESS");
    EXPECT_EQ(steps, 0);  // only renames count
    ASSERT_EQ(Send(*m, UpdateRequest("a", Settings("b", "COM1"))).type, "SUCCESS");
    EXPECT_EQ(steps, 6);  // marked, made, settings, in place, moved aside, removed
    EXPECT_EQ(store_->EnumKeys("Config"), std::vector<std::string>{"b"});
    EXPECT_EQ(store_->EnumValues("Config\\b"), std::vector<std::string>{"settings"});
  }
  // What kills would have left: a marked key whose new key was made, and one whose was not.
  const auto write = [this](const std::string& key, const CConnectionSettings& s) {
    ASSERT_TRUE(store_->CreateKey("Config\\" + key).ok());
    ASSERT_TRUE(store_->SetMultiString("Config\\" + key, "settings",
                                       CConnectionStore::MessageLines(EConnectionType::Server, s)).ok());
  };
  write("old", Settings("old", "COM2"));
  ASSERT_TRUE(store_->SetString("Config\\old", "renamed-to", "new").ok());
  write("new", Settings("new", "COM2"));
  write("kept", Settings("kept", "COM3"));
  ASSERT_TRUE(store_->SetString("Config\\kept", "renamed-to", "never").ok());

  PvxTest::CapturedLog log;
  CFakeFactory factory;
  auto m = Make(factory);
  ASSERT_TRUE(m->Start().ok());
  EXPECT_EQ(m->ConnectionNames(), (std::vector<std::string>{"b", "kept", "new"}));
  EXPECT_EQ(store_->EnumKeys("Config"), (std::vector<std::string>{"b", "kept", "new"}));
  EXPECT_EQ(store_->EnumValues("Config\\kept"), std::vector<std::string>{"settings"});
  EXPECT_EQ(log.Count("Connection old was being renamed to new when the service ended: the rename was completed"), 1u);
  EXPECT_EQ(log.Count("Connection kept was being renamed to never when the service ended: it keeps its name"), 1u);
  m->Stop();
}

// A stored connection that cannot load is logged with its name and reason, and DELETE of its
// name (or of all) removes it as it does a listed one.
TEST_F(ManagerTest, StoredConnectionsThatCannotLoadAreLoggedAndDeletable) {
  const auto write = [this](const std::string& key, const CConnectionSettings& s) {
    ASSERT_TRUE(store_->CreateKey("Config\\" + key).ok());
    ASSERT_TRUE(store_->SetMultiString("Config\\" + key, "settings",
                                       CConnectionStore::MessageLines(EConnectionType::Server, s)).ok());
  };
  write("a", Settings("a", "COM1"));
  write("b", Settings("b", "COM1"));  // loads after "a": its port is taken
  write("c", Settings("c", "COM1"));
  ASSERT_TRUE(store_->CreateKey("Config\\broken").ok());
  ASSERT_TRUE(store_->SetMultiString("Config\\broken", "settings", {"<proto>"}).ok());
  PvxTest::CapturedLog log;
  CFakeFactory factory;
  auto m = Make(factory);
  ASSERT_TRUE(m->Start().ok());
  EXPECT_EQ(m->ConnectionNames(), std::vector<std::string>{"a"});
  EXPECT_EQ(log.Count("Connection b is stored but was not loaded: Port COM1 [Real] is already in use. "
                      "Connection was not created."),
            1u);

  auto reply = Send(*m, Simple("DELETE", "<connection><name>b</name></connection><connection><name>broken</name>"
                                         "</connection><connection><name>nobody</name></connection>"));
  EXPECT_EQ(reply.type, "SUCCESS");
  EXPECT_FALSE(Stored("b") || Stored("broken"));
  EXPECT_EQ(log.Count("\"b\" connection was deleted"), 1u);
  EXPECT_EQ(log.Count("\"broken\" connection was deleted"), 1u);
  EXPECT_EQ(log.Count("\"nobody\" connection was deleted"), 0u);
  EXPECT_EQ(m->ConnectionNames(), std::vector<std::string>{"a"});
  EXPECT_TRUE(factory.made[0]->Running());
  EXPECT_TRUE(Stored("c"));

  EXPECT_EQ(Send(*m, "<proto><operation type=\"DELETE\" all=\"1\"/></proto>").type, "SUCCESS");
  EXPECT_TRUE(m->ConnectionNames().empty());
  EXPECT_EQ(store_->EnumKeys("Config"), std::vector<std::string>{});
  m->Stop();
}

}  // namespace
