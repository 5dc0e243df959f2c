// A connection manager linked to a fake service on a real control socket in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/CommandBuilder.h"
#include "gui/core/ConnManager.h"
#include "support/FakeControlService.h"
#include "support/TempFolder.h"

namespace PvxTest {

inline CConnectionSettings Record(std::string name, std::string comPort, uint16_t localPort = 5001) {
  CConnectionSettings s;
  s.name = std::move(name);
  s.comPort = std::move(comPort);
  s.localPort = localPort;
  return s;
}

// The fake answers from `model`: GETLIST with a LIST of it, GETSTAT with a STAT of it (traffic
// counters `sent` and `received`), everything else with SUCCESS, unless a test sets its own handler.
struct ConnManagerFixture : ::testing::Test {
  TempFolder temp;
  std::string path = temp / "PVX_PIPE6";
  CFakeControlService service;

  std::mutex modelMutex;  // guards model, sent, received
  ConnectionList model;
  int64_t sent = 0;
  int64_t received = 0;

  std::mutex logMutex;  // guards logLines
  std::vector<std::string> logLines;

  std::unique_ptr<CConnManager> manager;

  void SetUp() override {
    service.SetHandler([this](const std::string& type, const std::string&) -> std::optional<std::string> {
      std::lock_guard<std::mutex> lock(modelMutex);
      if (type == "GETLIST") return MakeListReply(model);
      if (type == "GETSTAT") return MakeStatReply(model, sent, received);
      return Common::SuccessReplyText();
    });
    ASSERT_TRUE(service.Start(path).ok());
    manager = MakeManager();
  }

  CConnManager::Options ManagerOptions(std::chrono::milliseconds pipeWait = std::chrono::seconds(10)) {
    CConnManager::Options options;
    options.pipePath = path;
    options.pipeWait = pipeWait;
    options.ttyClassDir = temp / "no-sysfs";
    options.startWorker = false;
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex);
      logLines.push_back(line);
    };
    return options;
  }
  std::unique_ptr<CConnManager> MakeManager() { return std::make_unique<CConnManager>(ManagerOptions()); }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(logMutex);
    return logLines;
  }
  void SetModel(ConnectionList list) {
    std::lock_guard<std::mutex> lock(modelMutex);
    model = std::move(list);
  }

  // Connects once the fake serves again (it does once it has seen the previous client go).
  static bool ConnectWhenFree(CConnManager& m) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (m.ConnectPipe()) return true;
    }
    return false;
  }

  // Connected, the first pass's GETLIST done, the request record cleared.
  void Linked() {
    ASSERT_TRUE(ConnectWhenFree(*manager));
    manager->RunPass();
    ASSERT_EQ(service.Types(), std::vector<std::string>{"GETLIST"});
    service.ClearRequests();
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : manager->GetConnections()) names.push_back(entry.connection->GetName());
    return names;
  }
};

}  // namespace PvxTest
