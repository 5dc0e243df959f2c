// The connection manager's worker against a fake service: what each pass sends and does to the table.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "Common/RunTimeException.h"
#include "gui/core/ConnManager.h"
#include "tests/gui/core/ConnManagerFixture.h"

namespace PvxTest {
namespace {

using namespace std::chrono_literals;
using Types = std::vector<std::string>;

struct ConnManagerWorkerTest : ConnManagerFixture {};

TEST_F(ConnManagerWorkerTest, PassesAskForTheListThenForStatisticsAndFollowNewNames) {
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)},
            {EConnectionType::Client, Record("cli", "ttyUSB0")}});
  Linked();  // first pass after a connect: GETLIST
  EXPECT_EQ(Names(), (std::vector<std::string>{"srv", "cli"}));
  EXPECT_EQ(manager->NetworkPortUse(6001), 1);
  EXPECT_EQ(manager->GetPortUsers("com3").size(), 1u);

  {
    std::lock_guard<std::mutex> lock(modelMutex);
    sent = 1234;
  }
  manager->RunPass();  // steady: GETSTAT, statuses read
  EXPECT_EQ(service.Types(), Types{"GETSTAT"});
  EXPECT_EQ(manager->FindByName("srv")->GetSentBytes(), 1234);
  const auto idBefore = manager->GetConnections()[0].id.Text();

  // A connection the table lacks: GETLIST in the same pass, old ids kept.
  service.ClearRequests();
  {
    std::lock_guard<std::mutex> lock(modelMutex);
    model.push_back({EConnectionType::Udp, Record("udp", "COM9", 7000)});
  }
  manager->RunPass();
  EXPECT_EQ(service.Types(), (Types{"GETSTAT", "GETLIST"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"srv", "cli", "udp"}));
  EXPECT_EQ(manager->GetConnections()[0].id.Text(), idBefore);

  // A connection the reply lacks causes no GETLIST; the next GETLIST drops it.
  service.ClearRequests();
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)}});
  manager->RunPass();
  EXPECT_EQ(service.Types(), Types{"GETSTAT"});
  EXPECT_EQ(manager->HasConnections(), 3u);
  manager->RefreshList();
  EXPECT_EQ(Names(), std::vector<std::string>{"srv"});
  EXPECT_EQ(manager->NetworkPortUse(7000), 0);
  EXPECT_EQ(manager->UsedComPortCount(), 1u);
}

TEST_F(ConnManagerWorkerTest, ListWithChangedSettingsMovesRegistrationAndCounts) {
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)}});
  Linked();
  const auto before = manager->GetConnections();
  SetModel({{EConnectionType::Server, Record("srv", "COM4", 6002)}});
  manager->RefreshList();
  const auto after = manager->GetConnections();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id.Text(), before[0].id.Text());
  EXPECT_TRUE(manager->GetPortUsers("COM3").empty());
  EXPECT_EQ(manager->GetPortUsers("COM4").size(), 1u);
  EXPECT_EQ(manager->NetworkPortUse(6001), 0);
  EXPECT_EQ(manager->NetworkPortUse(6002), 1);
  // A reader's copy keeps the record it had.
  EXPECT_EQ(before[0].connection->GetSettings().comPort, "COM3");
  // Equal records: the object is kept.
  manager->RefreshList();
  EXPECT_EQ(manager->GetConnections()[0].connection, after[0].connection);
}

TEST_F(ConnManagerWorkerTest, ReplyThatIsNotXmlWritesTheDumpAndChangesNothing) {
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)}});
  Linked();
  service.SetHandler([](const std::string&, const std::string&) { return std::string("<proto><x</proto>"); });
  const auto result = manager->UpdateStat();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(Log(), (std::vector<std::string>{"CConnManager::UpdateStat: FAILED. Could not parse statistic xml",
                                            "---------- Dump log -------------- \r\n", "<proto><x</proto>",
                                            "---------- End dump -------------- \r\n"}));
  // A GETLIST answered by garbage throws before anything changes; in a pass it is swallowed.
  try {
    manager->RefreshList();
    ADD_FAILURE() << "no exception";
  } catch (const CRunTimeException& e) {
    EXPECT_EQ(e.code, 10);
  }
  EXPECT_EQ(manager->HasConnections(), 1u);
  // ERROR to GETSTAT: fine, nothing changed, no GETLIST; ERROR to GETLIST empties the table.
  service.SetHandler([](const std::string&, const std::string&) { return Common::ErrorReplyText(); });
  service.ClearRequests();
  EXPECT_TRUE(manager->UpdateStat().ok);
  manager->RunPass();
  EXPECT_EQ(service.Types(), (Types{"GETSTAT", "GETSTAT"}));
  EXPECT_EQ(manager->HasConnections(), 1u);
  manager->RefreshList();
  EXPECT_EQ(manager->HasConnections(), 0u);
}

TEST_F(ConnManagerWorkerTest, LostServiceEmptiesTheTableAndConnectFailuresAreLoggedSparingly) {
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)}});
  Linked();
  service.Stop();
  manager->RunPass();  // GETSTAT fails: the link is down
  EXPECT_FALSE(manager->IsLinkUp());
  EXPECT_EQ(manager->HasConnections(), 1u);
  manager->RunPass();  // connect fails: the table and both indexes are emptied
  EXPECT_EQ(manager->HasConnections(), 0u);
  EXPECT_EQ(manager->UsedComPortCount(), 0u);
  EXPECT_EQ(manager->NetworkPortUse(6001), 0);
  for (int i = 0; i < 59; ++i) manager->RunPass();
  const std::string line(CConnManager::kConnectFailedText);
  EXPECT_EQ(Log(), (std::vector<std::string>{line, line, line}));  // failures 1, 30 and 60

  // Back again: the first pass asks for the list; after the next loss the first failure logs.
  ASSERT_TRUE(service.Start(path).ok());
  manager->RunPass();
  EXPECT_TRUE(manager->IsLinkUp());
  EXPECT_TRUE(manager->LinkNotice());
  manager->RunPass();
  EXPECT_EQ(Names(), std::vector<std::string>{"srv"});
  service.Stop();
  manager->RunPass();
  manager->RunPass();
  EXPECT_EQ(Log().size(), 4u);
}

TEST_F(ConnManagerWorkerTest, SuccessfulUpdateMakesTheNextPassAskForTheList) {
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)}});
  Linked();
  const Common::CConnID id = manager->GetConnections()[0].id;
  ASSERT_TRUE(manager->UpdateConnection(Record("srv2", "COM3", 6001), id));
  EXPECT_TRUE(manager->ListForced());
  SetModel({{EConnectionType::Server, Record("srv2", "COM3", 6001)}});
  service.ClearRequests();
  manager->RunPass();
  EXPECT_EQ(service.Types(), Types{"GETLIST"});
  EXPECT_FALSE(manager->ListForced());
  EXPECT_EQ(manager->GetConnections()[0].id.Text(), id.Text());
}

TEST_F(ConnManagerWorkerTest, ListAnsweredWhileARequestChangedTheTableIsAskedAgain) {
  SetModel({});
  Linked();
  // The service answers GETLIST only after the front end has entered a new connection.
  std::atomic<bool> release{false};
  service.SetHandler([&](const std::string& type, const std::string&) -> std::optional<std::string> {
    if (type == "GETLIST") {
      while (!release.load()) std::this_thread::yield();
      return MakeListReply({});
    }
    return Common::SuccessReplyText();
  });
  std::thread worker([&] { manager->RefreshList(); });
  ASSERT_TRUE(service.WaitForRequests(1));
  manager->AddConnection(CConnManager::CreateConnection(Record("new", "COM5"), "new", EConnectionType::Client),
                         false);
  release = true;
  worker.join();
  EXPECT_EQ(Names(), std::vector<std::string>{"new"});
  EXPECT_TRUE(manager->ListForced());
}

TEST_F(ConnManagerWorkerTest, ListAnsweredBeforeTheServiceSawADeleteDoesNotBringTheConnectionBack) {
  // A pass's GETSTAT is answered while a DELETE waits for the pipe: the reply names the connection
  // the table no longer holds, so the pass asks for the list, and that GETLIST may get the pipe
  // before the DELETE does. Which of the two gets the pipe first is up to the scheduler (the
  // GETLIST wins about one round in twenty here), hence the rounds.
  const ConnectionList both = {{EConnectionType::Server, Record("srv", "COM3", 6001)},
                               {EConnectionType::Server, Record("spare", "COM4", 6002)}};
  std::atomic<bool> deleting{true};  // until then a GETSTAT waits
  service.SetHandler(
      [&](const std::string& type, const std::string&) -> std::optional<std::string> {
        std::lock_guard<std::mutex> lock(modelMutex);
        if (type == "GETSTAT") {
          while (!deleting.load()) std::this_thread::yield();
          return MakeStatReply(model, 0, 0);
        }
        if (type == "GETLIST") return MakeListReply(model);
        if (type == "DELETE") model.resize(1);
        return Common::SuccessReplyText();
      });
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    SetModel(both);
    manager = MakeManager();
    service.ClearRequests();
    Linked();
    deleting = false;
    std::thread pass([&] { manager->RunPass(); });
    if (!service.WaitForRequests(1)) {
      deleting = true;
      pass.join();
      FAIL() << "the pass sent no GETSTAT";
    }
    const Common::CConnID spare = manager->GetConnections()[1].id;
    std::thread remove([&] { manager->DeleteConnection(spare); });
    while (manager->HasConnections() != 1) std::this_thread::yield();
    deleting = true;
    pass.join();
    remove.join();
    while (manager->ListForced()) manager->RunPass();
    manager->RunPass();
    EXPECT_EQ(Names(), std::vector<std::string>{"srv"});
  }
}

TEST_F(ConnManagerWorkerTest, LookupsDoNotWaitForAHungService) {
  SetModel({{EConnectionType::Server, Record("srv", "COM3", 6001)}});
  Linked();
  service.SetHandler([](const std::string&, const std::string&) { return std::string(); });  // never answers
  std::atomic<bool> passDone{false};
  std::thread worker([&] {
    manager->RunPass();
    passDone = true;
  });
  ASSERT_TRUE(service.WaitForRequests(1));
  EXPECT_TRUE(manager->FindByName("srv"));
  EXPECT_EQ(manager->GetConnections().size(), 1u);
  EXPECT_FALSE(manager->GetPortUsers("COM3").empty());
  EXPECT_FALSE(passDone.load());  // the transaction was still out while the lookups ran
  service.Stop();                 // the dropped link ends it
  worker.join();
  EXPECT_FALSE(manager->IsLinkUp());
}

TEST_F(ConnManagerWorkerTest, WorkerThreadListsOnConnectPollsAndStopsWhileAServiceHangs) {
  SetModel({{EConnectionType::Client, Record("cli", "COM1")}});
  auto options = ManagerOptions(200ms);
  options.tick = 5ms;
  options.startWorker = true;
  // The worker starts with the manager; it finds the service only once the callback is set, through
  // a link made then (else its first connect could come before the callback).
  const std::string later = temp / "control-later";
  options.pipePath = later;
  std::atomic<int> connects{0};
  auto running = std::make_unique<CConnManager>(options);
  running->SetOnConnect([&] { ++connects; });
  std::filesystem::create_symlink(path, later);
  ASSERT_TRUE(service.WaitForRequests(3));
  const Types types = service.Types();
  EXPECT_EQ(types[0], "GETLIST");
  EXPECT_EQ(types[1], "GETSTAT");
  EXPECT_EQ(connects.load(), 1);
  EXPECT_EQ(running->HasConnections(), 1u);

  // A service that stops answering: Stop waits for the worker's transaction to end, then returns.
  service.SetHandler([](const std::string&, const std::string&) { return std::string(); });
  service.ClearRequests();
  ASSERT_TRUE(service.WaitForRequests(1));
  running->Stop();
  running->Stop();
  running.reset();
}

}  // namespace
}  // namespace PvxTest
