// The console commands against a real manager and its control socket (connections faked), and the
// service commands against a recording service control.
#include "Consts/CommandService.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "Common/CommandBuilder.h"
#include "connections/ConnectionElement.h"
#include "Consts/ConsoleTexts.h"
#include "platform/KeyStore.h"
#include "Common/ServicePipe.h"
#include "service/Manager.h"
#include "support/FakeConnection.h"
#include "support/FakeControlService.h"
#include "support/TempFolder.h"

namespace {

using namespace CommandLine;

// A server with a TCP port of its own, the same for the same serial port.
std::string ServerAdd(const std::string& name, const std::string& port) {
  // Builds the text of one ADD message for a server connection. The local TCP port is 20000 plus
  // the string's hash modulo 40000, so it lies in 20000–59999 and fits a uint16_t. Within one run
  // the same serial-port string always hashes the same, so two calls with "COM1" give the same
  // local port.
  CConnectionSettings s;
  s.name = name;
  s.comPort = port;
  s.localPort = static_cast<uint16_t>(20000 + std::hash<std::string>{}(port) % 40000);
  auto b = Common::CCommandBuilder::Create("ADD");
  GUIConnections::AddConnection(*b, EConnectionType::Server, s);
  return b->GetText();
}

// One ADD message holding the connection elements of two servers.
std::string TwoInOne(const std::string& first, const std::string& second) {
  // Splices the second message's `<connection>` span into the first message. It takes the span
  // from "<connection>" up to just before "</operation>" and inserts it before the first message's
  // "</operation>". The result is one operation with two connection elements, which ADD and UPDATE
  // refuse as "holds 2 <connection> elements".
  std::string text = ServerAdd(first, "COM7");
  const std::string other = ServerAdd(second, "COM8");
  const auto begin = other.find("<connection>");
  const auto end = other.find("</operation>");
  return text.insert(text.find("</operation>"), other.substr(begin, end - begin));
}

// Runs a real CManager whose connections come from the fake factory, with its key store and
// control socket under a temporary folder. The console talks to that manager through the socket
// and prints into out_.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.UseForLocations();
    store_ = std::make_shared<Platform::CKeyStore>(temp_ / "registry");
    SManagerConfig config;
    config.factory = factory_.Factory();
    config.store = store_;
    // The service options read from the same key store the manager uses.
    config.options = Common::Ptr<CServiceOptions>(new CServiceOptions(store_));
    // This path must equal console_.pipePath below. The console reaches the manager only through
    // this socket.
    config.controlPath = temp_ / "run/PVX_PIPE6";
    config.updateCounterPath = temp_ / "run/update-seq";
    config.loadPause = std::chrono::milliseconds(0);
    // The connections are fakes that take no port: whatever holds one on the machine is no matter.
    config.probeLocalPort = [](const SLocalPort&) { return std::string(); };
    manager_ = std::make_unique<CManager>(std::move(config));
    // Every test issues commands over the control socket, so SetUp stops here if the manager fails
    // to start.
    ASSERT_TRUE(manager_->Start().ok());
    console_.print = [this](std::string_view text) { out_ += text; };
    console_.pipePath = temp_ / "run/PVX_PIPE6";
    // Generous wait for the socket, so a slow start of the manager's listener does not fail the
    // test.
    console_.pipeWait = std::chrono::milliseconds(20000);
  }
  // Stops the manager the fixture built, before the temporary folder goes away.
  void TearDown() override { manager_->Stop(); }

  // Runs a command line; what it printed. The control socket takes the next client as soon as the
  // previous one has gone, so a line run right after another never finds it busy.
  std::string Run(std::vector<std::string> words) {
    // Clears first, so the result holds only what this command line printed.
    out_.clear();
    // done_ is true only for kExitDone; a failure and a misuse both leave it false. A fresh
    // command table is built for each line.
    done_ = RunCommands(BuildCommandTable(), words, console_) == kExitDone;
    return out_;
  }
  std::string File(const std::string& name, const std::string& text) {
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the path is handed to a command.
    std::ofstream(temp_ / name) << text;
    return temp_ / name;
  }

  PvxTest::TempFolder temp_;
  PvxTest::CFakeFactory factory_;
  std::shared_ptr<Platform::CKeyStore> store_;
  std::unique_ptr<CManager> manager_;
  SConsole console_;
  std::string out_;
  bool done_ = false;  // what the last Run returned: the exit code's verdict
};

TEST_F(ConsoleTest, AddFromFilesAndXmlOptionThenUpdateAndDelete) {
  // A backup-style file with two messages, a missing file before it, and /xml= in lower case.
  const std::string two = File("two.xml", ServerAdd("a", "COM1") + "\n\n" + ServerAdd("b", "COM2"));
  // A missing file does not stop ADD. Its line is printed, and the file and /XML= sources after it
  // are still sent, which is why a, b and c are all created.
  EXPECT_EQ(Run({"add", temp_ / "missing.xml", two, "/xml=" + ServerAdd("c", "COM3")}),
            std::string(Texts::kFileNotFound) + "file \"" + (temp_ / "missing.xml") + "\": no such file\n" +
                "\n\"a\" connection was created successfully\n" +
                "\n\"b\" connection was created successfully\n" +
                "\n\"c\" connection was created successfully\n");
  EXPECT_FALSE(done_);  // the missing file
  // Names are listed in the order they were created.
  EXPECT_EQ(manager_->ConnectionNames(), (std::vector<std::string>{"a", "b", "c"}));

  // Command words match in any case ("Update", "UPDATE"). UPDATE of "a" with a message named "a2"
  // renames it in place, so a2 stays first in the list.
  EXPECT_EQ(Run({"Update", "a", File("renamed.xml", ServerAdd("a2", "COM4"))}), Texts::kUpdated);
  EXPECT_TRUE(done_);
  EXPECT_EQ(Run({"UPDATE", "b", "/XML=" + ServerAdd("b", "COM5")}), Texts::kUpdated);
  EXPECT_TRUE(done_);
  EXPECT_EQ(manager_->ConnectionNames(), (std::vector<std::string>{"a2", "b", "c"}));

  // One line per name, naming it; a name the service did not list is said not to have been there.
  EXPECT_EQ(Run({"DELETE", "a2", "nosuch", "c"}), "Connection was deleted successfully: \"a2\"\n"
                                                  "Connection was deleted successfully: \"nosuch\" (no connection "
                                                  "of that name was there)\n"
                                                  "Connection was deleted successfully: \"c\"\n");
  // Naming a connection that is not there does not make DELETE fail.
  EXPECT_TRUE(done_);
  EXPECT_EQ(manager_->ConnectionNames(), std::vector<std::string>{"b"});
  // Deleting also removes the connection's key from the store.
  EXPECT_FALSE(store_->KeyExists("Config\\a2"));
}

TEST_F(ConsoleTest, FailuresPrintTheirLine) {
  // "a" is created first so that the duplicate cases below are refused by the service.
  ASSERT_EQ(Run({"ADD", "/XML=" + ServerAdd("a", "COM1")}), "\n\"a\" connection was created successfully\n");
  const struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"ADD"}, std::string(Texts::kHelpAdd) + "\n"},
      {{"DELETE"}, std::string(Texts::kHelpDelete) + "\n"},
      {{"UPDATE", "a"}, std::string(Texts::kHelpUpdate)},
      // Each refused source: the line, then which source and why.
      {{"ADD", "/XML=<proto"},
       std::string(Texts::kBadFormat) + "/XML= text: not XML: Error parsing start element tag at offset 5\n"},
      {{"ADD", "/XML=<proto><operation type=\"ADD\"/></proto>"},
       std::string(Texts::kBadFormat) + "/XML= text: <operation> holds no <connection> element\n"},
      {{"ADD", "/XML=" + TwoInOne("b", "c")},
       std::string(Texts::kBadFormat) + "/XML= text: <operation> holds 2 <connection> elements; a message "
                                        "carries one connection\n"},
      {{"UPDATE", "a", "/XML=" + TwoInOne("a", "c")},
       std::string(Texts::kBadFormat) + "/XML= text: <operation> holds 2 <connection> elements; a message "
                                        "carries one connection\n"},
      {{"ADD", "/XML=<foo/>", "/XML=text<!-- a comment -->" + ServerAdd("a", "COM1")},
       std::string(Texts::kBadFormat) + "/XML= text (argument 1): <foo> is neither an ADD message (<proto>) "
                                        "nor a <connection> element\n" +
           std::string(Texts::kBadFormat) + "/XML= text (argument 2), item 1 of 2: text outside any element, "
                                            "where a message (<proto>) or a <connection> element belongs\n" +
           "Service returned the following error: Connection a (Com port: COM1) is already presented in the "
           "connection list and will be omitted \n"
           "/XML= text (argument 2), item 2 of 2: \"a\" connection was not created\n"},
      // The service refuses a second "a"; the rest of the line is not run, and the line says so
      // (ADD takes every word after it as a source).
      {{"ADD", "/XML=" + ServerAdd("a", "COM9"), "DELETE", "a"},
       "Service returned the following error: Connection a (Com port: COM9) is already presented in the "
       "connection list and will be omitted \n"
       "/XML= text (argument 1): \"a\" connection was not created\n"
       "ADD stops at a failure; not sent: file \"DELETE\"; file \"a\"\n"},
      {{"UPDATE", "a", temp_ / "missing.xml"},
       std::string(Texts::kFileNotFound) + "file \"" + (temp_ / "missing.xml") + "\": no such file\n"},
      {{"UPDATE", "a", "/XML=" + ServerAdd("a", "COM1") + ServerAdd("a", "COM2")},
       std::string(Texts::kBadFormat) + "/XML= text: holds 2 items; UPDATE reads one connection (a message or "
                                        "a <connection> element)\n"},
      {{"UPDATE", "a", "/XML=<proto><operation type=\"ADD\"><connection><name>a</name>"
                       "</connection></operation></proto>"},
       std::string(Texts::kNoConnectionType)},
      // A refused element: the line, then why.
      {{"UPDATE", "a",
        "/XML=<proto><operation type=\"ADD\"><connection><type>SERVER</type><name>a</name>"
        "<network><incomeport port=\"65536\"/></network></connection></operation></proto>"},
       std::string(Texts::kBadFormat) + "/XML= text: port out of range in <incomeport> port=\"65536\"\n"},
  };
  // Every case must fail and change nothing. In the ADD-then-"DELETE a" case the DELETE words are
  // read as ADD sources that are never sent, so "a" is still the only connection afterwards.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.words), c.out) << c.words[0];
    EXPECT_FALSE(done_) << c.words[0];
  }
  EXPECT_EQ(manager_->ConnectionNames(), std::vector<std::string>{"a"});
}

TEST_F(ConsoleTest, RefusedAddNamesItsConnectionAndWhatWasNotSent) {
  ASSERT_EQ(Run({"ADD", "/XML=" + ServerAdd("taken", "COM1")}), "\n\"taken\" connection was created successfully\n");
  // The service's text ends with a blank before the line feed, and the expected lines keep it.
  const std::string refusal =
      "Service returned the following error: Connection taken (Com port: COM2) is already presented in the "
      "connection list and will be omitted \n";
  // Five items: "a", a duplicate "taken", "c", a `<foo/>` that is not a connection, and a message
  // with an empty name. After the second is refused, the unsent ones appear as "c", item 4, item
  // 5: items with no usable name are given by position.
  const std::string three = File("three.xml", ServerAdd("a", "COM3") + ServerAdd("taken", "COM2") +
                                                   ServerAdd("c", "COM4") + "<foo/>" + ServerAdd("", "COM5"));
  const std::string later = File("later.xml", ServerAdd("d", "COM6"));
  const struct Case {
    std::string what;
    std::vector<std::string> words;
    std::string out;
    std::vector<std::string> listed;
  } cases[] = {
      {"a file of messages, then another file",
       {"ADD", three, later},
       "\n\"a\" connection was created successfully\n" + refusal + "file \"" + three +
           "\", item 2 of 5: \"taken\" connection was not created\n"
           "ADD stops at a failure; not sent: from file \"" +
           three + "\", 3 items: \"c\", item 4, item 5; file \"" + later + "\"\n",
       {"taken", "a"}},
      {"one source each",
       {"ADD", "/XML=" + ServerAdd("b", "COM7"), "/XML=" + ServerAdd("taken", "COM2"), "/XML=<x/>", later},
       "\n\"b\" connection was created successfully\n" + refusal +
           "/XML= text (argument 2): \"taken\" connection was not created\n"
           "ADD stops at a failure; not sent: /XML= text (argument 3); file \"" +
           later + "\"\n",
       {"taken", "a", "b"}},
      {"the last one refused", {"ADD", "/XML=" + ServerAdd("taken", "COM2")},
       refusal + "/XML= text: \"taken\" connection was not created\n", {"taken", "a", "b"}},
  };
  // The cases share one manager and run in order. The listed names build up: "a" is added by the
  // first case, "b" by the second, and nothing by the third.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.words), c.out) << c.what;
    EXPECT_FALSE(done_) << c.what;
    EXPECT_EQ(manager_->ConnectionNames(), c.listed) << c.what;
  }
}

// A stand-in service that takes requests and never answers them.
TEST(ConsoleReplyTest, ASentCommandWhoseReplyDoesNotComeIsSaidSo) {
  PvxTest::TempFolder temp;
  temp.UseForLocations();
  PvxTest::CFakeControlService service;
  // The handler gives an empty string for every request. The expected output below treats this as
  // no reply.
  service.SetHandler([](const std::string&, const std::string&) { return std::string(); });
  ASSERT_TRUE(service.Start(temp / "run/PVX_PIPE6").ok());
  std::string out;
  SConsole console;
  console.print = [&out](std::string_view text) { out += text; };
  console.pipePath = temp / "run/PVX_PIPE6";
  // With a 1000 ms wait, the message below reports the limit as "1 s".
  console.pipeWait = std::chrono::milliseconds(1000);
  EXPECT_EQ(RunCommands(BuildCommandTable(), std::vector<std::string>{"DELETE", "a", "b"}, console), kExitFailed);
  EXPECT_EQ(out,
            "The command was sent, but the service's reply did not come within 1 s: it may have been carried out.\n");
  // DELETE asks for the list first, to say which names were not there.
  EXPECT_EQ(service.Types(), std::vector<std::string>{"GETLIST"});
}

TEST_F(ConsoleTest, BusyControlSocketPrintsItsLine) {
  // A client served and staying connected, as the front end does.
  CServicePipe holder(temp_ / "run/PVX_PIPE6");
  // The manager's listener may not accept at once, so connecting and one GETLIST are retried for
  // up to 20 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < deadline) {
    served = holder.Connect() && holder.Transact("<proto version=\"6.0\"><operation type=\"GETLIST\"/></proto>",
                                                 [](std::string_view) {});
  }
  // holder stays connected until the end of the test, so the socket is taken when the console
  // tries it.
  ASSERT_TRUE(served);
  out_.clear();
  // Calls RunCommands directly, leaving done_ unused. The only expected result is the busy line
  // and a failure code.
  EXPECT_EQ(RunCommands(BuildCommandTable(), std::vector<std::string>{"DELETE", "a"}, console_), kExitFailed);
  EXPECT_EQ(out_, Texts::kPipeBusy);
}

TEST(CommandLineTest, HelpAndUnknownWords) {
  std::string out;
  SConsole console;
  console.print = [&out](std::string_view text) { out += text; };
  // The full command list is printed for "help", "--help" and "-h", and after any unknown word.
  const std::string list =
      "You can use any of the following commands: \n\t [ADD] [DELETE] [DISABLE] [ENABLE] [HELP] "
      "[INSTALL] [UNINSTALL] [UPDATE]\n or use HELP [command] for more info\n";
  const struct Case {
    std::vector<std::string> words;
    std::string out;
    std::string err;
    int code;  // help asked for is help given; an unknown word is a misuse
  } cases[] = {
      {{"help"}, list, "", kExitDone},
      {{"HeLp"}, list, "", kExitDone},
      {{"--help"}, list, "", kExitDone},
      {{"ADD", "-h"}, list, "", kExitDone},
      {{"nosuch"}, "", "pvx_serv: unknown command \"nosuch\"\n" + list, kExitMisuse},
      {{"GETLIST"}, "", "pvx_serv: unknown command \"GETLIST\"\n" + list, kExitMisuse},
      {{"HELP", "add"}, std::string(Texts::kHelpAdd) + "\n", "", kExitDone},
      {{"HELP", "HELP"}, std::string(Texts::kHelpHelp), "", kExitDone},
      {{"help", "Update", "DELETE"}, std::string(Texts::kHelpUpdate), "", kExitDone},
      {{"HELP", "nosuch"}, "", "pvx_serv: unknown command \"nosuch\"\n" + list, kExitMisuse},
      {{"DELETE"}, "", std::string(Texts::kHelpDelete) + "\n", kExitMisuse},
  };
  std::string err;
  // Only errors go to err. DELETE without names prints its help there and counts as a misuse,
  // while "HELP DELETE" would print to out.
  console.printError = [&err](std::string_view text) { err += text; };
  for (const auto& c : cases) {
    out.clear();
    err.clear();
    // When HELP is followed by several words, only the first is used: "help Update DELETE" prints
    // UPDATE's help alone.
    EXPECT_EQ(RunCommands(BuildCommandTable(), c.words, console), c.code) << c.words.back();
    EXPECT_EQ(out, c.out) << c.words.back();
    EXPECT_EQ(err, c.err) << c.words.back();
  }
}

// Records the calls; answers as told.
class CRecordingControl : public Platform::CServiceControl {
 public:
  // Keeps a reference to the caller's list of calls, so that list must outlive the control. The
  // cases below treat a default Result as success.
  explicit CRecordingControl(std::vector<std::string>& calls, Platform::Result installResult = {},
                             Platform::Result startResult = {}, Platform::Result otherResult = {})
      : calls_(calls), install_(std::move(installResult)), start_(std::move(startResult)),
        other_(std::move(otherResult)) {}
  Platform::Result Install(const std::string& p) override { return Call("install " + p, install_); }
  Platform::Result SetProgramPath(const std::string& p) override { return Call("path " + p, other_); }
  // Remove and Stop always answer with a default Result.
  Platform::Result Remove() override { return Call("remove", {}); }
  Platform::Result Start() override { return Call("start", start_); }
  Platform::Result Stop() override { return Call("stop", {}); }
  Platform::Result SetStartType(Platform::EStartType t) override {
    // Auto is recorded as "auto"; any other start type is recorded as "demand".
    return Call(t == Platform::EStartType::Auto ? "auto" : "demand", other_);
  }
  // Always reports a stopped service.
  Platform::EServiceState QueryState() override { return Platform::EServiceState::Stopped; }
  std::string BackEndName() const override { return "recording"; }

 private:
  // Records the call's text first, then answers with the given result.
  Platform::Result Call(std::string what, Platform::Result r) {
    calls_.push_back(std::move(what));
    return r;
  }
  std::vector<std::string>& calls_;
  Platform::Result install_, start_, other_;  // other_: SetProgramPath and SetStartType
};

TEST(CommandLineTest, ServiceCommandsReachTheControlInterface) {
  // Each failure carries an errno-style code next to its text.
  const auto exists = Platform::Result::Fail("The specified service already exists.", EEXIST);
  const auto running = Platform::Result::Fail("An instance of the service is already running.", EALREADY);
  const auto denied = Platform::Result::Fail("Access denied", EACCES);
  const struct Case {
    std::vector<std::string> words;
    Platform::Result install, start, other;
    std::vector<std::string> calls;
    std::string out;
    bool done;
  } cases[] = {
      {{"install"}, {}, {}, {}, {"install /self/pvx_serv"}, std::string(Texts::kInstalled), true},
      {{"INSTALL", "/PATH=/opt/pvx_serv"}, {}, {}, {}, {"install /opt/pvx_serv"}, std::string(Texts::kInstalled), true},
      {{"INSTALL", "/PATH=", "/opt/x"}, {}, {}, {}, {"install /opt/x"}, std::string(Texts::kInstalled), true},
      // The option is compared with case: "/path=" is skipped, then read as an unknown command.
      {{"INSTALL", "/path=/opt/x"}, {}, {}, {}, {"install /self/pvx_serv"}, "", false},  // a misuse: 2
      {{"INSTALL", "/PATH=/bin/sh"}, exists, {}, {}, {"install /bin/sh", "path /bin/sh"}, "", true},
      {{"INSTALL", "/PATH=/bin/sh"}, exists, {}, denied, {"install /bin/sh", "path /bin/sh"}, "", false},
      {{"INSTALL", "/PATH=/no/such"}, exists, {}, {}, {"install /no/such"}, std::string(Texts::kPathMissing), false},
      {{"INSTALL"}, exists, {}, {}, {"install /self/pvx_serv"},
       "Error: Cannot install the service: The specified service already exists.\n", false},
      {{"UNINSTALL"}, {}, {}, {}, {"remove"}, std::string(Texts::kUninstalled), true},
      {{"enable"}, {}, {}, {}, {"start", "auto"}, std::string(Texts::kEnabled), true},
      {{"ENABLE"}, {}, running, {}, {"start"},
       "Error: Cannot start the service: An instance of the service is already running.\n", false},
      {{"ENABLE"}, {}, {}, denied, {"start", "auto"}, "Error: Cannot enable the service: Access denied\n", false},
      {{"DISABLE"}, {}, {}, {}, {"stop", "demand"}, std::string(Texts::kDisabled), true},
      {{"DISABLE"}, {}, {}, denied, {"stop", "demand"}, std::string(Texts::kDisabled), false},
  };
  for (const auto& c : cases) {
    std::string out;
    std::vector<std::string> calls;
    SConsole console;
    console.print = [&out](std::string_view text) { out += text; };
    console.programPath = "/self/pvx_serv";
    // Each call builds a new recording control with this case's results. All of them append to the
    // same calls vector.
    console.makeServiceControl = [&] {
      return std::make_unique<CRecordingControl>(calls, c.install, c.start, c.other);
    };
    // The lower-case "/path=" case is a misuse; every other case is decided by its done flag.
    const int code = c.words.back() == "/path=/opt/x" ? kExitMisuse : c.done ? kExitDone : kExitFailed;
    EXPECT_EQ(RunCommands(BuildCommandTable(), c.words, console), code) << c.words.back();
    EXPECT_EQ(calls, c.calls) << c.words.back();
    if (c.words.back() == "/path=/opt/x") {
      // In that case the install with the default path runs first, then the unknown word is
      // reported. Only this beginning is compared; the command list that follows is not.
      EXPECT_TRUE(out.starts_with(std::string(Texts::kInstalled) + "pvx_serv: unknown command")) << out;
    } else {
      EXPECT_EQ(out, c.out) << c.words.back();
    }
  }
}

}  // namespace
