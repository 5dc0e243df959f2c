// CManager: start and stop orders, adding connections, the store.
#include "service/Manager.h"
#include "service/RemoteControl.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "Common/FormatText.h"
#include "Common/Log.h"
#include "Common/RunTimeException.h"
#include "Common/ServiceErrorText.h"
#include "Common/Texts.h"
#include "connections/LocalPort.h"
#include "connections/PortName.h"
#include "connections/SettingsLimits.h"
#include "engine/port/ComPortReal.h"
#include "engine/protocol/LogText.h"
#include "platform/BackgroundClose.h"
#include "platform/KeyStore.h"
#include "platform/Utf.h"
#include "service/CaughtFailure.h"

namespace {

constexpr std::string_view kBannerLine = "------------------------------------";
constexpr std::string_view kStartBanner = "          start service             ";
constexpr std::string_view kStopBanner = "          stop service             ";

void Log(std::string_view text) { WriteLog(kLogEvents, text); }

// A line about the stored connections at start: to the log, and to standard error whatever the
// log's settings (the journal under systemd), so that a connection not loaded, or loaded with a
// value replaced, is seen where the start is looked at.
void LogAtLoad(std::string_view text) {
  Log(text);
  const std::string line = StripControlCharacters(text);
  std::fprintf(stderr, "pvx_serv: %s\n", line.c_str());
}

void Banner(std::string_view words) {
  Log(kBannerLine);
  Log(words);
  Log(kBannerLine);
}

std::string_view PortSort(bool isVirtual) { return isVirtual ? "Virtual" : "Real"; }

// The text of a connection that could not be made or started: the code and the user text of the
// exception (its own when it carries one, else the one of its code), at most 1024 characters.
std::string SetupFailureText(const CRunTimeException& error) {
  const std::string reason = error.wideMessage.empty() ? ServiceErrorText(error) : error.wideMessage;
  std::string text = FormatText(Texts::kAddFailed, error.code, std::string_view(reason));
  if (text.size() > 1024) text.resize(1024);
  return text;
}

}  // namespace

CManager::CManager(SManagerConfig config)
    : config_(std::move(config)),
      store_(config_.store, config_.onRenameStep),
      updateCounter_(config_.updateCounterPath),
      mirrorRefusals_(&CManager::LogMirrorRefusals) {}

CManager::~CManager() { Stop(); }

Platform::Result CManager::Start() {
  std::lock_guard startStop(startStopMutex_);
  if (stopped_) return Platform::Result::Fail("the manager was stopped");
  if (control_ && control_->Running()) return Platform::Result::Fail("the manager runs already");
  control_ = std::make_unique<CRemoteControl>(
      [this](std::istream& message) { return OnPipeMessage(message); }, config_.controlLimits);
  Log("Start pipe control");
  if (!control_->Start(config_.controlPath)) {
    const Platform::Result failure = control_->LastError();
    control_.reset();
    return failure.ok() ? Platform::Result::Fail("control socket cannot be made") : failure;
  }

  Banner(kStartBanner);
  if (config_.makeMirrorListener) {
    mirror_ = config_.makeMirrorListener();
    const auto callback = [this](const std::string& text, const std::string& peer) {
      OnMirrorRequest(text, peer);
    };
    if (!mirror_ || !mirror_->Start(config_.mirrorPort, callback)) Log("Mirroring server failed");
  }
  if (Platform::Result loaded = LoadConnections(); !loaded.ok()) {
    Log(loaded.message());
    return loaded;
  }
  return Platform::Result::Ok();
}

void CManager::Stop() {
  std::lock_guard startStop(startStopMutex_);
  if (stopped_) return;
  stopped_ = true;
  const bool started = control_ != nullptr;
  // The listener is joined first, so no request adds a connection after the list was emptied.
  if (mirror_) {
    mirror_->Stop();
    mirror_.reset();
  }
  mirrorRefusals_.End();
  const auto deadline = std::chrono::steady_clock::now() + config_.stopDrain;
  // A port's close that still runs keeps the process no longer than the stop's bound.
  Platform::EndExitWaitAt(deadline);
  std::list<ConnectionPtr> all;
  {
    std::lock_guard lock(listMutex_);
    all = connections_;
  }
  Drain(std::move(all), EDelivery::kEverything, deadline);
  for (;;) {
    ConnectionPtr connection;
    {
      std::lock_guard lock(listMutex_);
      if (connections_.empty()) break;
      connection = std::move(connections_.front());
      connections_.pop_front();
    }
    connection->Stop(true);
  }
  if (control_) {
    control_->Stop();
    control_.reset();
  }
  if (started) Banner(kStopBanner);
}

void CManager::Drain(std::list<ConnectionPtr> left, EDelivery delivery,
                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (delivery == EDelivery::kPortQueue) {
    // A port that is not open (its open waits, or failed) takes nothing before the bound: what
    // waits for it goes with the connection, as before, and the request is answered at once.
    left.remove_if([](const ConnectionPtr& c) {
      const Common::Ptr<CComPortReal> port = c->GetComPort();
      return port && !port->IsOpen();
    });
  }
  // All at once, so that one bound holds for them all.
  for (const ConnectionPtr& connection : left) connection->StopTaking();
  const auto bound = deadline.value_or(std::chrono::steady_clock::now() + config_.stopDrain);
  const auto delivered = [delivery](const ConnectionPtr& c) {
    if (delivery == EDelivery::kEverything) return c->Undelivered().Delivered();
    // What the port's queue holds: what its device holds goes out with the device's own close (a
    // pty keeps it for its far end), and what the peers have not taken is theirs to wait for.
    const Common::Ptr<CComPortReal> port = c->GetComPort();
    return !(port && port->IsOpen() && port->QueuedWrites() > 0);
  };
  for (;;) {
    left.remove_if(delivered);
    const auto now = std::chrono::steady_clock::now();
    if (left.empty() || now >= bound) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kDrainLook, bound - now));
  }
  for (const ConnectionPtr& connection : left) connection->DropUndelivered(config_.stopDrain);
}

void CManager::CancelLoading() {
  {
    std::lock_guard lock(loadMutex_);
    loadCancelled_ = true;
  }
  loadWake_.notify_all();
}

bool CManager::LoadCancelled() {
  std::lock_guard lock(loadMutex_);
  return loadCancelled_;
}

CManager::ConnectionPtr CManager::CreateConnection(const CConnectionSettings& settings,
                                                   EConnectionType kind) {
  return config_.factory ? config_.factory(settings, kind) : nullptr;
}

std::string CManager::FindConflict(EConnectionType kind, const CConnectionSettings& settings,
                                   const CBaseConnection* except, bool checkName) const {
  const std::optional<SLocalPort> localPort = LocalPortOf(kind, settings);
  for (const auto& listed : connections_) {
    if (listed.get() == except) continue;
    if (checkName && listed->GetName() == settings.name) {
      return FormatText("Connection %s (Com port: %s) is already presented in the connection list "
                        "and will be omitted",
                        std::string_view(settings.name), std::string_view(settings.comPort));
    }
    if (SamePortName(listed->GetComPortName(), settings.comPort) &&
        listed->IsVirtualPort() == settings.isVirtual) {
      return FormatText("Port %s [%s] is already in use. Connection was not created.",
                        std::string_view(settings.comPort), PortSort(settings.isVirtual));
    }
    if (localPort && LocalPortOf(listed->GetType(), listed->GetSettings()) == localPort) {
      return FormatText("%s port %d is already in use by connection %s. Connection was not created.",
                        std::string_view(localPort->protocol == ENetProtocol::Tcp ? "TCP" : "UDP"),
                        static_cast<int32_t>(localPort->port), std::string_view(listed->GetName()));
    }
  }
  return {};
}

std::string CManager::CheckBeforeStart(EConnectionType kind, const CConnectionSettings& settings) const {
  std::string refusal = CConnectionStore::Refusal(kind, settings);
  if (refusal.empty()) {
    if (Platform::Result values = GUIConnections::CheckSettingsValues(kind, settings); !values.ok()) {
      refusal = values.message();
    }
  }
  if (refusal.empty()) return {};
  return FormatText("Connection %s was not added: %s", std::string_view(settings.name),
                    std::string_view(refusal));
}

Platform::Result CManager::AddConnection(EConnectionType kind, const CConnectionSettings& settings,
                                         bool save) {
  Platform::Result added = TryAddConnection(kind, settings, save);
  if (!added.ok()) Log(added.message());
  return added;
}

Platform::Result CManager::TryAddConnection(EConnectionType kind, const CConnectionSettings& settings,
                                            bool save) {
  std::string error;
  try {
    const ConnectionPtr connection = CreateConnection(settings, kind);
    if (!connection) {
      error = FormatText("Connection %s (Com port: %s) was not added in to the list",
                         std::string_view(settings.name), std::string_view(settings.comPort));
      return Platform::Result::Fail(error);
    }
    if (save) {
      // What cannot be stored is refused before it starts: a reply of ERROR leaves nothing.
      error = CheckBeforeStart(kind, settings);
      if (!error.empty()) {
        return Platform::Result::Fail(error);
      }
    }
    std::lock_guard lock(listMutex_);
    error = FindConflict(kind, settings, nullptr, true);
    if (!error.empty()) {
      return Platform::Result::Fail(error);
    }
    if (!connection->Start()) {
      error = connection->GetLastErrorText();
      if (error.empty()) {
        error = FormatText("Connection %s could not be started", std::string_view(settings.name));
      }
      return Platform::Result::Fail(error);
    }
    if (save) {
      // Stored before it is listed: a connection that cannot be stored is stopped again unseen.
      if (auto saved = StoreConnection(*connection); !saved.ok()) {
        connection->Stop(false);
        return saved;
      }
    }
    connections_.push_back(connection);
    return Platform::Result::Ok();
  } catch (const CRunTimeException& e) {
    error = SetupFailureText(e);
  } catch (const std::exception& e) {
    error = FormatText("Connection %s could not be created: %s", std::string_view(settings.name),
                       std::string_view(CaughtFailureText(e)));
  }
  return Platform::Result::Fail(error);
}

Platform::Result CManager::SaveConnection(const CBaseConnection& connection, const std::string& formerName) {
  Platform::Result saved = StoreConnection(connection, formerName);
  if (!saved.ok()) Log(saved.message());
  return saved;
}

Platform::Result CManager::StoreConnection(const CBaseConnection& connection, const std::string& formerName) {
  CConnectionSettings settings = connection.GetSettings();
  settings.name = connection.GetName();
  const Platform::Result saved = formerName.empty() || formerName == settings.name
                                     ? store_.Save(connection.GetType(), settings)
                                     : store_.Rename(formerName, connection.GetType(), settings);
  if (saved.ok()) return saved;
  return Platform::Result::Fail(FormatText("Connection %s could not be stored: %s", std::string_view(settings.name),
                                           std::string_view(saved.message())),
                                saved.error());
}

Platform::Result CManager::LoadConnections() {
  // The control socket answers already: the list lock keeps requests off the store meanwhile.
  std::unique_lock settle(listMutex_);
  // A store that cannot be read would start a service without its connections, and the requests
  // that follow would change a store they cannot see: the start fails instead.
  std::vector<std::string> keys;
  const auto unreadable = [](const Platform::Result& listed) {
    return Platform::Result::Fail("The stored connections cannot be read: " + listed.message(),
                                  listed.error());
  };
  if (Platform::Result listed = store_.ListKeys(keys); !listed.ok()) return unreadable(listed);
  for (const std::string& removed : store_.RemoveLeftovers()) {
    LogAtLoad(FormatText("Removed key %s: the remains of an interrupted write", std::string_view(removed)));
  }
  for (const auto& rename : store_.ResolveRenames()) {
    const std::string shown = CConnectionStore::ShownKeyName(rename.keyName);
    if (!rename.result.ok()) {
      LogAtLoad(FormatText("Connection %s was being renamed to %s when the service ended; its key could not "
                     "be set right: %s",
                     std::string_view(shown), std::string_view(rename.newName),
                     std::string_view(rename.result.message())));
    } else if (rename.completed) {
      LogAtLoad(FormatText("Connection %s was being renamed to %s when the service ended: the rename was "
                     "completed",
                     std::string_view(shown), std::string_view(rename.newName)));
    } else {
      LogAtLoad(FormatText("Connection %s was being renamed to %s when the service ended: it keeps its name",
                     std::string_view(shown), std::string_view(rename.newName)));
    }
  }
  for (const std::string& foreign : store_.ForeignKeys()) {
    LogAtLoad(FormatText("Connection key %s is not a folder and was skipped", std::string_view(foreign)));
  }
  if (Platform::Result listed = store_.ListKeys(keys); !listed.ok()) return unreadable(listed);
  settle.unlock();
  size_t loadedCount = 0;
  size_t notLoadedCount = 0;
  for (size_t index = 0; index < keys.size(); ++index) {
    if (LoadCancelled()) {
      LogAtLoad(FormatText("The service is stopping: %d of %d stored connections were not loaded",
                     static_cast<int32_t>(keys.size() - index), static_cast<int32_t>(keys.size())));
      return Platform::Result::Ok();
    }
    const std::string& name = keys[index];
    if (config_.onLoadProgress) config_.onLoadProgress(index + 1, keys.size());
    if (Platform::Utf8ToUtf16(name).size() > CConnectionStore::kMaxKeyName) {
      LogAtLoad(FormatText("Connection key name is too long, skipped: %s", std::string_view(name)));
      ++notLoadedCount;
      continue;
    }
    // Each key is a boundary: whatever one key throws, the next ones still load.
    Platform::Result loaded;
    bool listed = false;
    try {
      std::lock_guard lock(listMutex_);
      if (!store_.HasKey(name)) continue;  // deleted by a request while the start went on
      loaded = LoadConnection(name, listed);
    } catch (const std::exception& e) {
      loaded = Platform::Result::Fail(CaughtFailureText(e));
    } catch (...) {
      loaded = Platform::Result::Fail(std::string(kUnknownFailure));
    }
    ++(listed ? loadedCount : notLoadedCount);
    if (!loaded.ok()) {
      LogAtLoad(FormatText("Could not retrieve settings for %s connection. %s",
                     std::string_view(CConnectionStore::ShownKeyName(name)), std::string_view(loaded.message())));
      continue;
    }
    if (config_.loadPause.count() > 0) {
      std::unique_lock lock(loadMutex_);
      loadWake_.wait_for(lock, config_.loadPause, [this] { return loadCancelled_; });
    }
  }
  if (config_.onLoadDone && !keys.empty()) config_.onLoadDone(loadedCount, notLoadedCount);
  return Platform::Result::Ok();
}

Platform::Result CManager::LoadConnection(const std::string& keyName, bool& listed) {
  listed = false;
  auto entry = store_.Read(keyName);
  if (entry.state == CConnectionStore::SEntry::EState::Missing) {
    // A key of the older per-value layout gets its "settings" once, then loads like any other.
    if (auto converted = store_.ConvertOldValues(keyName); !converted.ok()) {
      return Platform::Result::Fail("Could not convert: " + converted.message());
    }
    entry = store_.Read(keyName);
  }
  switch (entry.state) {
    case CConnectionStore::SEntry::EState::Missing:
      return Platform::Result::Fail("Could not load after convertion");
    case CConnectionStore::SEntry::EState::Foreign:
      LogAtLoad(FormatText("Connection %s was skipped: its stored settings are not a regular file",
                     std::string_view(CConnectionStore::ShownKeyName(keyName))));
      break;
    case CConnectionStore::SEntry::EState::Broken: {
      std::string line = FormatText("Broken registry entry. Connection %s will be omitted",
                                    std::string_view(CConnectionStore::ShownKeyName(keyName)));
      if (!entry.reason.empty()) line += ": " + StripControlCharacters(entry.reason);
      LogAtLoad(line);
      break;
    }
    case CConnectionStore::SEntry::EState::Ok:
      // A value no port or peer can take is replaced, or kept and named, never a reason to drop
      // what a user stored: the connection is listed, and UPDATE mends it.
      for (const std::string& mended : GUIConnections::MendStoredSettings(entry.kind, entry.settings)) {
        LogAtLoad(FormatText("Connection %s: %s", std::string_view(entry.settings.name), std::string_view(mended)));
      }
      // The key stays, and DELETE of the name removes it.
      if (auto added = TryAddConnection(entry.kind, entry.settings, false); !added.ok()) {
        LogAtLoad(FormatText("Connection %s is stored but was not loaded: %s", std::string_view(entry.settings.name),
                       std::string_view(added.message())));
      } else {
        listed = true;
      }
      break;
  }
  return Platform::Result::Ok();
}

std::vector<std::string> CManager::ConnectionNames() const {
  std::lock_guard lock(listMutex_);
  std::vector<std::string> names;
  for (const auto& connection : connections_) names.push_back(connection->GetName());
  return names;
}
