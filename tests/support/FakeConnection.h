// CFakeConnection and CFakeFactory: running connections for manager tests, with scripted outcomes
// and a shared record of the calls made on them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/connection/BaseConnection.h"
#include "engine/connection/ConnectionFactory.h"

namespace PvxTest {

// What the fakes were asked to do, in order ("start a", "stop a report", "prepare a", ...).
class CCallLog {
 public:
  void Add(std::string call);
  std::vector<std::string> Calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Outcomes chosen by the test.
struct SFakeScript {
  bool startResult = true;
  std::string lastError = "port cannot be opened";
  bool applyResult = true;
  std::string applyRefusal;  // the reason a refused ApplySettings gives
  bool throwOnCreate = false;  // the factory throws CRunTimeException code 102
  std::function<void()> onCreate;  // when set, runs before each connection is made; may throw
  // How long after StopTaking the connection still has bytes to deliver; nullopt: for ever.
  std::optional<std::chrono::milliseconds> deliveredAfter = std::chrono::milliseconds(0);
};

class CFakeConnection : public CBaseConnection {
 public:
  CFakeConnection(const CConnectionSettings& settings, EConnectionType kind,
                  std::shared_ptr<CCallLog> log, SFakeScript script);

  bool Start() override;
  bool Stop(bool report) override;
  void WriteStatus(pugi::xml_node connection) const override;
  CConnectionSettings GetSettings() const override;
  EConnectionType GetType() const override { return kind_; }
  bool IsSettingsChanged(const CConnectionSettings& settings) const override;
  void PrepareUpdate(const CConnectionSettings& settings) override;
  Platform::Result ApplySettings(const CConnectionSettings& settings) override;
  std::string GetName() const override;
  void SetName(const std::string& name) override;
  std::string GetLastErrorText() const override { return script_.lastError; }
  std::string GetComPortName() const override { return comPort_; }
  bool IsVirtualPort() const override { return isVirtual_; }
  // "stop taking <name>"; "drop <name>" (with what Undelivered says then).
  void StopTaking() override;
  SUndelivered Undelivered() const override;
  void DropUndelivered(std::chrono::milliseconds waited) override;

  bool Running() const;
  // When DropUndelivered came; nullopt: it did not.
  std::optional<std::chrono::steady_clock::time_point> DroppedAt() const;

 private:
  const EConnectionType kind_;
  const std::string comPort_;
  const bool isVirtual_;
  const std::shared_ptr<CCallLog> log_;
  const SFakeScript script_;
  mutable std::mutex mutex_;
  CConnectionSettings settings_;  // guarded by mutex_
  bool running_ = false;          // guarded by mutex_
  std::optional<std::chrono::steady_clock::time_point> stoppedTaking_;  // guarded by mutex_
  std::optional<std::chrono::steady_clock::time_point> droppedAt_;    // guarded by mutex_
};

// A factory of fakes; the script may be changed between requests.
class CFakeFactory {
 public:
  std::shared_ptr<CCallLog> log = std::make_shared<CCallLog>();
  SFakeScript script;
  std::vector<std::shared_ptr<CFakeConnection>> made;  // every connection made, in order

  ConnectionFactory Factory();
  std::shared_ptr<CFakeConnection> Last() const { return made.empty() ? nullptr : made.back(); }
};

}  // namespace PvxTest
