// CFakeConnection: a running connection that only records what it is asked.
#include "support/FakeConnection.h"

#include "Common/RunTimeException.h"

namespace PvxTest {

// The mutex lets fakes record from any thread while the test reads Calls().
void CCallLog::Add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy, so the caller can inspect it while more calls are added.
std::vector<std::string> CCallLog::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Settings are copied. comPort and isVirtual are fixed here and do not follow later ApplySettings
// calls.
CFakeConnection::CFakeConnection(const CConnectionSettings& settings, EConnectionType kind,
                                 std::shared_ptr<CCallLog> log, SFakeScript script)
    : kind_(kind),
      comPort_(settings.comPort),
      isVirtual_(settings.isVirtual),
      log_(std::move(log)),
      script_(std::move(script)),
      settings_(settings) {}

bool CFakeConnection::Start() {
  // The call is logged before the lock is taken, since GetName takes the same mutex. running_
  // follows the scripted start result, so a failed Start leaves the fake stopped.
  log_->Add("start " + GetName());
  std::lock_guard lock(mutex_);
  running_ = script_.startResult;
  return script_.startResult;
}

bool CFakeConnection::Stop(bool report) {
  // Always succeeds and always leaves the fake stopped, whatever the script says.
  log_->Add("stop " + GetName() + (report ? " report" : ""));
  std::lock_guard lock(mutex_);
  running_ = false;
  return true;
}

void CFakeConnection::WriteStatus(pugi::xml_node connection) const {
  // Running() takes the mutex itself, so this method holds no lock.
  connection.append_child("status").append_attribute("running").set_value(Running() ? "1" : "0");
}

CConnectionSettings CFakeConnection::GetSettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// Only these five fields count as a change. The name and any other field never do.
bool CFakeConnection::IsSettingsChanged(const CConnectionSettings& s) const {
  std::lock_guard lock(mutex_);
  return s.comPort != settings_.comPort || s.isVirtual != settings_.isVirtual ||
         s.localPort != settings_.localPort || s.isRaw != settings_.isRaw || s.hosts != settings_.hosts;
}

void CFakeConnection::PrepareUpdate(const CConnectionSettings&) { log_->Add("prepare " + GetName()); }

// A scripted refusal returns before anything is changed, so the settings stay as they were.
Platform::Result CFakeConnection::ApplySettings(const CConnectionSettings& s) {
  log_->Add("apply " + GetName());
  if (!script_.applyResult) return Platform::Result::Fail(script_.applyRefusal);
  std::lock_guard lock(mutex_);
  // The current name survives the update, so renames happen only through SetName.
  const std::string name = settings_.name;
  settings_ = s;
  settings_.name = name;
  return Platform::Result::Ok();
}

std::string CFakeConnection::GetName() const {
  std::lock_guard lock(mutex_);
  return settings_.name;
}

void CFakeConnection::SetName(const std::string& name) {
  std::lock_guard lock(mutex_);
  settings_.name = name;
}

bool CFakeConnection::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void CFakeConnection::StopTaking() {
  log_->Add("stop taking " + GetName());
  std::lock_guard lock(mutex_);
  stoppedTaking_ = std::chrono::steady_clock::now();
}

SUndelivered CFakeConnection::Undelivered() const {
  std::lock_guard lock(mutex_);
  SUndelivered left;
  // Bytes count as delivered once StopTaking has been called and at least deliveredAfter has
  // passed since then. Example: with deliveredAfter 200 ms, toPort is 1 until 200 ms after
  // StopTaking, and a default SUndelivered comes back after that. Without StopTaking, or with
  // deliveredAfter nullopt, toPort stays 1.
  const bool delivered = stoppedTaking_ && script_.deliveredAfter &&
                         std::chrono::steady_clock::now() - *stoppedTaking_ >= *script_.deliveredAfter;
  if (!delivered) left.toPort = 1;
  return left;
}

// The waited duration is not used. Only the time of the call is kept, for DroppedAt.
void CFakeConnection::DropUndelivered(std::chrono::milliseconds) {
  log_->Add("drop " + GetName());
  std::lock_guard lock(mutex_);
  droppedAt_ = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::time_point> CFakeConnection::DroppedAt() const {
  std::lock_guard lock(mutex_);
  return droppedAt_;
}

ConnectionFactory CFakeFactory::Factory() {
  // The lambda captures this, so the factory object must outlive every use of the returned
  // function. The script is read on each call, so changes made between requests take effect.
  return [this](const CConnectionSettings& settings, EConnectionType kind) -> std::shared_ptr<CBaseConnection> {
    if (script.throwOnCreate) {
      throw CRunTimeException(RunTimeCode::kServerSetup, 0, "fake", "");
    }
    if (script.onCreate) script.onCreate();
    // Kinds other than Server, Client and Udp yield nullptr and are not added to made. onCreate
    // has already run for them.
    if (kind != EConnectionType::Server && kind != EConnectionType::Client && kind != EConnectionType::Udp) {
      return nullptr;
    }
    // Each fake gets its own copy of the current script and shares the one call log.
    made.push_back(std::make_shared<CFakeConnection>(settings, kind, log, script));
    return made.back();
  };
}

}  // namespace PvxTest
