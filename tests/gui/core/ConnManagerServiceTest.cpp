// The connection manager against the real service program (`pvx_serv run`) in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/RunTimeException.h"
#include "gui/core/ConnManager.h"
#include "platform/Paths.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include "support/LoopbackPeers.h"

namespace PvxTest {
namespace {

struct ConnManagerServiceTest : ::testing::Test {
  TempFolder temp;
  std::unique_ptr<TestPeers::ChildProcess> service;
  std::unique_ptr<CConnManager> manager;

  void SetUp() override {
    temp.UseForLocations();
    setenv("PVX_MIRROR_PORT", std::to_string(TestPeers::UnusedPort()).c_str(), 1);
    manager = std::make_unique<CConnManager>(StepOptions());
  }
  // A manager stepped by the test (no worker) on the temporary control socket.
  CConnManager::Options StepOptions() {
    CConnManager::Options options;
    options.pipePath = Platform::ControlPipePath();
    options.ttyClassDir = temp / "no-sysfs";
    options.startWorker = false;
    return options;
  }
  // Replaces the manager with one whose activity-log lines go to `lines`.
  void LogTo(std::vector<std::string>& lines) {
    CConnManager::Options options = StepOptions();
    options.log = [&lines](const std::string& line) { lines.push_back(line); };
    manager = std::make_unique<CConnManager>(options);
  }
  void TearDown() override {
    manager.reset();
    service.reset();
    unsetenv("PVX_MIRROR_PORT");
  }
  void StartService() {
    service = std::make_unique<TestPeers::ChildProcess>(
        std::vector<std::string>{std::string(PVX_BIN_DIR) + "/pvx_serv", "run"}, temp / "service.log");
    ASSERT_TRUE(service->Started());
  }
  // Steps the worker until it is linked and has passed its first GETLIST (bounded).
  bool LinkUp() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && service->Running()) {
      manager->RunPass();
      if (manager->IsLinkUp()) {
        manager->RunPass();  // GETLIST
        return manager->IsLinkUp();
      }
    }
    return false;
  }
};

TEST_F(ConnManagerServiceTest, ListStatisticsRefusalsAndARestart) {
  StartService();
  ASSERT_TRUE(LinkUp()) << TestPeers::ReadFile(temp / "service.log");
  EXPECT_EQ(manager->HasConnections(), 0u);
  EXPECT_TRUE(manager->UpdateStat().ok);
  EXPECT_TRUE(manager->RequestList("GETMIRRORLIST").empty());

  CConnectionSettings s;
  s.name = "srv";
  s.comPort = "COM7";
  s.localPort = TestPeers::UnusedPort();
  auto add = [&] {
    try {
      manager->AddConnection(CConnManager::CreateConnection(s, s.name, EConnectionType::Server), true);
      return std::optional<CRunTimeException>();
    } catch (const CRunTimeException& e) {
      return std::optional<CRunTimeException>(e);
    }
  };
  auto first = add();
  if (first) {
    // A service without running connection kinds refuses with its own text; the entry is gone.
    EXPECT_EQ(first->code, 13);
    EXPECT_FALSE(first->wideMessage.empty());
    EXPECT_EQ(manager->HasConnections(), 0u);
  } else {
    manager->RunPass();
    EXPECT_EQ(manager->HasConnections(), 1u);
    auto duplicate = add();
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->code, 13);
    EXPECT_EQ(duplicate->wideMessage,
              "Connection srv (Com port: COM7) is already presented in the connection list and will "
              "be omitted");
    EXPECT_EQ(manager->HasConnections(), 1u);
  }
  EXPECT_EQ(manager->GetOption("on-mirror-request", std::nullopt).empty(), false);

  // The service goes away: the link drops and the table empties; it comes back: linked again.
  service.reset();
  manager->RunPass();
  manager->RunPass();
  EXPECT_FALSE(manager->IsLinkUp());
  EXPECT_EQ(manager->HasConnections(), 0u);
  StartService();
  ASSERT_TRUE(LinkUp()) << TestPeers::ReadFile(temp / "service.log");
  // The service loads its stored connections after its control socket is up: step passes until the
  // table holds them, within a bound.
  const size_t expected = first ? 0u : 1u;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (manager->HasConnections() != expected && std::chrono::steady_clock::now() < deadline) {
    manager->RunPass();
  }
  EXPECT_EQ(manager->HasConnections(), expected);
}

TEST_F(ConnManagerServiceTest, UpdateAndDeleteRoundTripsAndAPassASecond) {
  StartService();
  ASSERT_TRUE(LinkUp()) << TestPeers::ReadFile(temp / "service.log");
  CConnectionSettings s;
  s.name = "srv";
  s.comPort = "COM7";
  s.localPort = TestPeers::UnusedPort();
  std::optional<Common::CConnID> added;
  try {
    added = manager->AddConnection(CConnManager::CreateConnection(s, s.name, EConnectionType::Server), true);
  } catch (const CRunTimeException& e) {
    FAIL() << "the service refused the server connection: " << e.wideMessage << "\n"
           << TestPeers::ReadFile(temp / "service.log");
  }
  ASSERT_TRUE(added) << "the ADD did not reach the service";
  const Common::CConnID id = *added;
  auto serviceNames = [&] {
    std::vector<std::string> names;
    for (const auto& [kind, settings] : manager->RequestList("GETLIST")) names.push_back(settings.name);
    return names;
  };
  ASSERT_EQ(serviceNames(), std::vector<std::string>{"srv"});

  // UPDATE renames on both sides; the entry keeps its key.
  CConnectionSettings renamed = s;
  renamed.name = "srv2";
  renamed.localPort = TestPeers::UnusedPort();
  ASSERT_TRUE(manager->UpdateConnection(renamed, id));
  EXPECT_EQ(serviceNames(), std::vector<std::string>{"srv2"});
  manager->RunPass();  // the GETLIST the update asked for
  ASSERT_TRUE(manager->FindById(id));
  EXPECT_FALSE(manager->FindByName("srv"));
  EXPECT_EQ(manager->FindByName("srv2"), manager->FindById(id));

  // DELETE takes it out of both.
  manager->DeleteConnection(id);
  EXPECT_EQ(manager->HasConnections(), 0u);
  EXPECT_TRUE(serviceNames().empty());
  manager->RunPass();
  EXPECT_EQ(manager->HasConnections(), 0u);

  // The worker's own thread: a pass (one GETSTAT while linked) a tick apart, never sooner.
  CConnManager::Options options;
  options.pipePath = Platform::ControlPipePath();
  options.ttyClassDir = temp / "no-sysfs";
  manager = std::make_unique<CConnManager>(options);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(30);
  while (manager->PassCounter() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // looking, not waiting for time
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_GE(manager->PassCounter(), 4);
  EXPECT_GE(elapsed, 4 * options.tick);
  EXPECT_TRUE(manager->IsLinkUp());
}

// The service drops a control client that stays silent past its idle limit (shortened here); the
// front end, which then sends its next request, goes on as if nothing had happened: no line in
// the activity log, the link up, the request answered.
TEST_F(ConnManagerServiceTest, DroppedForSilenceTheNextPassGoesOnUnnoticed) {
  const std::string serviceLog = temp / "pvx.log";
  {
    std::filesystem::create_directories(temp / "state/registry");
    std::ofstream value(temp / "state/registry/LogFile.val");
    value << "sz\n" << serviceLog;
  }
  std::vector<std::string> activity;
  LogTo(activity);
  setenv("PVX_CONTROL_IDLE_MS", "200", 1);
  StartService();
  unsetenv("PVX_CONTROL_IDLE_MS");
  ASSERT_TRUE(LinkUp()) << TestPeers::ReadFile(temp / "service.log");
  activity.clear();  // the attempts before the service listened
  auto drops = [&] {
    const std::string text = TestPeers::ReadFile(serviceLog);
    int count = 0;
    for (size_t at = text.find("it sent nothing for 200 ms"); at != std::string::npos;
         at = text.find("it sent nothing for 200 ms", at + 1)) {
      ++count;
    }
    return count;
  };
  for (int drop = 1; drop <= 2; ++drop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (drops() < drop && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // looking, not waiting for time
    }
    ASSERT_EQ(drops(), drop) << TestPeers::ReadFile(serviceLog);
    EXPECT_TRUE(manager->UpdateStat().ok) << "after drop " << drop;
    EXPECT_TRUE(manager->IsLinkUp());
  }
  EXPECT_EQ(activity, std::vector<std::string>{});
}

// A control socket served by a process of another user than root or the service's user (the
// owner of the runtime folder) gets nothing from the front end, whose activity log says why.
TEST_F(ConnManagerServiceTest, AnImpostorSocketGetsNothingAndTheActivityLogSaysWhy) {
  const std::string setpriv = TestPeers::FindProgram("setpriv");
  if (::geteuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root to run a process as nobody";
  // The runtime folder as an older service left it under umask 000: anyone could put a socket in it.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((temp / "run").c_str(), 0777), 0);
  const std::string said = temp / "impostor.log";
  const std::string script = std::string(PVX_SOURCE_DIR) + "/tests/support/impostor_socket.py";
  TestPeers::ChildProcess impostor({setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                    "/usr/bin/python3", script, Platform::ControlPipePath()},
                                   said);
  auto waitFor = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (TestPeers::ReadFile(said).find(text) == std::string::npos && impostor.Running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // looking, not waiting for time
    }
    return TestPeers::ReadFile(said).find(text) != std::string::npos;
  };
  ASSERT_TRUE(waitFor("ready\n")) << TestPeers::ReadFile(said);
  std::vector<std::string> activity;
  LogTo(activity);
  EXPECT_FALSE(manager->ConnectPipe());
  manager->RunPass();  // tries again: refused again, without a second line
  EXPECT_FALSE(manager->IsLinkUp());
  ASSERT_EQ(activity.size(), 1u);
  const std::string nobody = std::to_string(::getpwnam("nobody")->pw_uid) + " (nobody)";
  EXPECT_EQ(activity[0], "Refused to use the control socket: the control socket " +
                             Platform::ControlPipePath() + " is served by a process of user " + nobody +
                             ", neither root nor the service's user 0 (root) (the owner of " + temp / "run" +
                             ")");
  ASSERT_TRUE(waitFor("got 0\ngot 0\n")) << TestPeers::ReadFile(said);  // two connects, no byte
  EXPECT_EQ(TestPeers::ReadFile(said), "ready\ngot 0\ngot 0\n");
}

}  // namespace
}  // namespace PvxTest
