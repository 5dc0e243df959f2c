// CManager: the control requests, each answered with its reply text.
#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "Common/FormatText.h"
#include "Common/Log.h"
#include "Common/Operations.h"
#include "Common/RunTimeException.h"
#include "Common/SystemErrorText.h"
#include "Common/Texts.h"
#include "connections/ConnectionElement.h"
#include "connections/LocalPort.h"
#include "engine/protocol/RawServer.h"
#include "engine/protocol/RawUdp.h"
#include "platform/Socket.h"
#include "platform/WholeNumber.h"
#include "service/CaughtFailure.h"
#include "service/Manager.h"
#include "service/RemoteControl.h"

namespace {

void Log(std::string_view text) { WriteLog(kLogEvents, text); }

std::string Attribute(const Common::CCommandParser& parser, const char* name) {
  return parser.GetCurrentNode().attribute(name).as_string();
}

std::optional<int32_t> Decimal(std::string_view text) {
  return Platform::WholeNumber<int32_t>(text);
}

std::string ErrorReply(const std::string& text) { return Common::CCommandBuilder::MakeErrorReply(text); }

// Reads the `connection` child of the operation; the kind when readable, else why not.
GUIConnections::SConnectionRead ReadRequestConnection(const Common::CCommandParser& parser,
                                                              CConnectionSettings& settings) {
  return GUIConnections::ReadConnection(parser.GetCurrentNode().child("connection"), settings);
}

// The reply to a request whose connection element was refused: its reason when it has one.
std::string RefusedConnectionReply(const GUIConnections::SConnectionRead& read) {
  return read.error.empty() ? Common::ErrorReplyText() : ErrorReply(read.error);
}

}  // namespace

bool CManager::OnPipeMessage(std::istream& message) {
  std::string text;
  char buffer[4096];
  while (message.read(buffer, sizeof buffer) || message.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(message.gcount()));
  }
  const std::string reply = ProcessCommand(text);
  if (!control_ || !control_->Running()) return true;
  // A reply that cannot be written ends the client's connection.
  if (auto written = control_->Write(reply); !written.ok()) {
    Log(FormatText("The reply to a control request was not delivered: %s",
                   std::string_view(written.message())));
    return false;
  }
  return true;
}

std::string CManager::ProcessCommand(const std::string& text) {
  try {
    const auto parser = Common::CCommandParser::Parse(text);
    if (!parser) return Common::ErrorReplyText();
    const auto request = Common::FindPipeRequest(parser->GetType());
    if (!request) return Common::ErrorReplyText();
    switch (*request) {
      case Common::EOperation::GetStat:
        return OnGetStat(Attribute(*parser, "applyto"));
      case Common::EOperation::GetList: {
        const auto status = Decimal(Attribute(*parser, "status"));
        return OnGetList(status.value_or(0) != 0);
      }
      case Common::EOperation::Update: {
        CConnectionSettings settings;
        const auto read = ReadRequestConnection(*parser, settings);
        if (!read) return RefusedConnectionReply(read);
        const std::string applyTo = Attribute(*parser, "applyto");
        if (applyTo.empty()) return ErrorReply("UPDATE names no connection to change (applyto)");
        if (settings.name.empty()) return Common::ErrorReplyText();
        const auto updated = OnUpdate(*read.kind, settings, applyTo);
        if (!updated.ok()) return ErrorReply(updated.message());
        if (auto pulsed = updateCounter_.Pulse(); !pulsed.ok()) Log(pulsed.message());
        return Common::SuccessReplyText();
      }
      case Common::EOperation::Add: {
        CConnectionSettings settings;
        const auto read = ReadRequestConnection(*parser, settings);
        if (!read) return RefusedConnectionReply(read);
        if (settings.name.empty()) return Common::ErrorReplyText();
        const auto added = AddConnection(*read.kind, settings, true);
        return added.ok() ? Common::SuccessReplyText() : ErrorReply(added.message());
      }
      case Common::EOperation::Delete: {
        const auto list = parser->GetDeleteList().value_or(Common::CCommandParser::SDeleteList{});
        const auto deleted = OnDelete(list.names, list.all);
        return deleted.ok() ? Common::SuccessReplyText() : ErrorReply(deleted.message());
      }
      case Common::EOperation::GetOption:
        return OnGetOption(parser->GetOptions().value_or(std::map<std::string, std::string>{}));
      case Common::EOperation::SetOption:
        OnSetOption(parser->GetOptions().value_or(std::map<std::string, std::string>{}));
        return Common::SuccessReplyText();
      case Common::EOperation::GetMirrorList:
        return OnGetMirrorList();
      case Common::EOperation::Accept:
        return OnAccept(parser->GetConnectionNames().value_or(std::set<std::string>{}));
      case Common::EOperation::Decline:
        return OnDecline(parser->GetConnectionNames().value_or(std::set<std::string>{}));
      default:
        return Common::ErrorReplyText();
    }
  } catch (const CRunTimeException& e) {
    return ErrorReply(e.wideMessage.empty() ? GetSystemErrorText(e.systemError) : e.wideMessage);
  } catch (const std::exception& e) {
    return ErrorReply(CaughtFailureText(e));
  } catch (...) {
    return ErrorReply(std::string(kUnknownFailure));
  }
}

std::string CManager::OnGetStat(const std::string& applyTo) const {
  auto reply = Common::CCommandBuilder::Create("STAT");
  {
    const Common::CCommandBuilder::CPrintHold once(*reply);  // printed once, below
    std::lock_guard lock(listMutex_);
    for (const auto& connection : connections_) {
      if (!applyTo.empty() && connection->GetName() != applyTo) continue;
      const pugi::xml_node node = reply->AddConnectionName(connection->GetName());
      if (node) connection->WriteStatus(node);
      if (!applyTo.empty()) break;
    }
  }
  reply->Serialize();
  return reply->GetText();
}

std::string CManager::OnGetList(bool withStatus) const {
  auto reply = Common::CCommandBuilder::Create("LIST");
  {
    const Common::CCommandBuilder::CPrintHold once(*reply);  // printed once, below
    std::lock_guard lock(listMutex_);
    for (const auto& connection : connections_) {
      CConnectionSettings settings = connection->GetSettings();
      settings.name = connection->GetName();
      const pugi::xml_node node = GUIConnections::AddConnection(*reply, connection->GetType(), settings);
      if (node && withStatus) connection->WriteStatus(node);
    }
  }
  reply->Serialize();
  return reply->GetText();
}

Platform::Result CManager::OnUpdate(EConnectionType kind, const CConnectionSettings& settings,
                                    const std::string& applyTo) {
  auto fail = [](std::string text) {
    Log(text);
    return Platform::Result::Fail(std::move(text));
  };
  if (std::string refusal = CheckBeforeStart(kind, settings); !refusal.empty()) return fail(refusal);
  std::lock_guard lock(listMutex_);
  auto place = connections_.begin();
  while (place != connections_.end() && (*place)->GetName() != applyTo) ++place;
  if (place == connections_.end()) return fail("Connection with requested name was not found");
  const ConnectionPtr old = *place;
  const bool renamed = settings.name != applyTo;
  const std::string conflict = FindConflict(kind, settings, old.get(), renamed);
  if (!conflict.empty()) return fail(conflict);

  CConnectionSettings oldSettings = old->GetSettings();
  oldSettings.name = applyTo;

  if (old->IsSettingsChanged(settings) || kind != old->GetType()) {
    // The new connection is made and stored before the old one stops, so a failure leaves the
    // old one running and stored as it was.
    ConnectionPtr fresh;
    try {
      fresh = CreateConnection(settings, kind);
    } catch (const CRunTimeException& e) {
      return fail(FormatText("Connection %s could not be updated. %s", std::string_view(applyTo),
                             std::string_view(e.wideMessage.empty() ? GetSystemErrorText(e.systemError)
                                                                    : e.wideMessage)));
    }
    if (!fresh) {
      return fail(FormatText("Connection %s could not be updated: unknown connection kind",
                             std::string_view(applyTo)));
    }
    // A network port that the new settings take besides the old one's must be free before the
    // old connection gives anything up: held by another program, the update is refused as ADD is.
    if (const auto port = AddedLocalPort(kind, settings, *old)) {
      const std::string held =
          config_.probeLocalPort ? config_.probeLocalPort(*port) : LocalPortRefusal(*port);
      if (!held.empty()) return fail(held);
    }
    if (auto saved = SaveConnection(*fresh, applyTo); !saved.ok()) return saved;
    old->PrepareUpdate(settings);
    // What the old connection took is delivered (or dropped with one log line at the stop's
    // bound) before it stops, as a stop of the service does: the new one starts behind it.
    Drain({old}, EDelivery::kPortQueue);
    old->Stop(false);
    fresh->TakeOverKept(*old);  // what the port buffer holds outlives the update
    *place = fresh;
    std::optional<std::string> failure;
    try {
      if (!fresh->Start()) failure = fresh->GetLastErrorText();
    } catch (const std::exception& e) {
      failure = CaughtFailureText(e);
    }
    if (!failure) return Platform::Result::Ok();
    if (failure->empty()) {
      failure = FormatText("Connection %s could not be started", std::string_view(settings.name));
    }
    // The new connection cannot run: the update is undone, so the old settings run again and are
    // stored under the old name, as a refused update leaves them.
    Reinstate(*place, old, settings.name);
    return fail(*failure);
  }

  CConnectionSettings compared = settings;
  compared.name = applyTo;
  if (!renamed && compared == oldSettings) {
    Log(FormatText("No changes to apply for %s connection", std::string_view(applyTo)));
    return Platform::Result::Ok();
  }
  const bool changed = compared != oldSettings;
  if (changed) {
    if (const Platform::Result applied = old->ApplySettings(settings); !applied.ok()) {
      std::string text = FormatText("Settings of %s connection were refused; nothing was changed",
                                    std::string_view(applyTo));
      if (!applied.message().empty()) text += ": " + applied.message();
      return fail(std::move(text));
    }
  }
  if (renamed) old->SetName(settings.name);
  if (auto saved = SaveConnection(*old, applyTo); !saved.ok()) {
    // The reply is ERROR: the connection goes back to what is stored.
    if (renamed) old->SetName(applyTo);
    if (changed && !old->ApplySettings(oldSettings)) {
      Log(FormatText("Connection %s could not take back its stored settings", std::string_view(applyTo)));
    }
    return saved;
  }
  return Platform::Result::Ok();
}

std::optional<SLocalPort> CManager::AddedLocalPort(EConnectionType kind,
                                                   const CConnectionSettings& settings,
                                                   const CBaseConnection& old) {
  // A server of a virtual port with the port-open condition listens only once an application
  // opens the port, so its start takes no network port, as for ADD.
  if (kind == EConnectionType::Server && settings.isVirtual && settings.portOpenCondition) {
    return std::nullopt;
  }
  const std::optional<SLocalPort> port = LocalPortOf(kind, settings);
  if (!port || port == LocalPortOf(old.GetType(), old.GetSettings())) return std::nullopt;
  return port;
}

std::string CManager::LocalPortRefusal(const SLocalPort& port) {
  const bool tcp = port.protocol == ENetProtocol::Tcp;
  const Platform::ListenSockets probe = Platform::ListenAll(
      tcp ? Platform::IpSocketKind::Tcp : Platform::IpSocketKind::Udp, port.port, 1);
  if (probe.v4 || probe.v6) return {};  // closed again at once: the new connection binds it
  const std::string reason = GetSystemErrorText(probe.error);
  if (tcp) return CRawServer::kListenFailedText + reason;
  return FormatText(CRawUdp::kBindFailed, static_cast<int32_t>(port.port)) + ": " + reason;
}

void CManager::Reinstate(ConnectionPtr& slot, const ConnectionPtr& old,
                         const std::string& triedName) {
  CConnectionSettings former = old->GetSettings();
  former.name = old->GetName();
  const ConnectionPtr failed = slot;
  failed->PrepareUpdate(former);  // a virtual port kept for it goes back
  failed->Stop(false);
  slot = old;  // listed, stopped, should it not be made again
  try {
    if (ConnectionPtr again = CreateConnection(former, old->GetType())) {
      again->TakeOverKept(*failed);
      slot = again;
      if (!again->Start()) {
        Log(FormatText("Connection %s could not be started again: %s",
                       std::string_view(former.name), std::string_view(again->GetLastErrorText())));
      }
    }
  } catch (const std::exception& e) {
    Log(FormatText("Connection %s could not be made again: %s", std::string_view(former.name),
                   std::string_view(CaughtFailureText(e))));
  }
  SaveConnection(*old, triedName);  // a failure is logged
}

Platform::Result CManager::OnDelete(const std::set<std::string>& names, bool all) {
  std::lock_guard lock(listMutex_);
  std::vector<std::string> failures;
  const auto remove = [&](std::string_view name, const Platform::Result& deleted) {
    if (deleted.ok()) {
      Log(FormatText(Texts::kConnectionDeleted, name));
      return true;
    }
    failures.push_back(FormatText("Connection %s was not deleted: %s", name, std::string_view(deleted.message())));
    Log(failures.back());
    return false;
  };
  std::set<std::string> listed;  // the names of the listed connections, deleted or not
  std::list<ConnectionPtr> deleted;
  for (auto it = connections_.begin(); it != connections_.end();) {
    const ConnectionPtr connection = *it;
    const std::string name = connection->GetName();
    listed.insert(name);
    // The key goes first: a connection whose key cannot be removed keeps running, as it would
    // come back at the next start.
    if ((all || names.contains(name)) && remove(name, store_.Delete(name))) {
      deleted.push_back(connection);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  // What they took is delivered (or dropped with one log line at the stop's bound, one bound for
  // all of them) before they stop, as a stop of the service does.
  Drain(deleted, EDelivery::kPortQueue);
  for (const ConnectionPtr& connection : deleted) {
    connection->Stop(false);  // its deletion is logged above, once
    connection->RemoveLeftPort();
  }
  // Stored connections that are not listed: they could not load (or, at start, are still to load).
  if (all) {
    std::set<std::string> listedKeys;
    for (const std::string& name : listed) listedKeys.insert(CConnectionStore::KeyName(name));
    for (const std::string& keyName : store_.Keys()) {
      if (!listedKeys.contains(keyName)) remove(CConnectionStore::ShownKeyName(keyName), store_.RemoveKey(keyName));
    }
  } else {
    for (const std::string& name : names) {
      if (!listed.contains(name) && store_.Stored(name)) remove(name, store_.Delete(name));
    }
  }
  if (failures.empty()) return Platform::Result::Ok();
  std::string text = failures.front();
  for (size_t i = 1; i < failures.size(); ++i) text += "; " + failures[i];
  return Platform::Result::Fail(text);
}

std::string CManager::OnGetOption(const std::map<std::string, std::string>& names) const {
  auto reply = Common::CCommandBuilder::Create("GETOPTION");
  if (!config_.options) return reply->GetText();
  for (const auto& [name, unused] : names) {
    if (auto text = config_.options->GetString(name)) {
      reply->AddOption(*text, name);
    } else if (auto number = config_.options->GetNumber(name)) {
      reply->AddOption(std::to_string(*number), name);
    }
  }
  return reply->GetText();
}

void CManager::OnSetOption(const std::map<std::string, std::string>& pairs) {
  if (!config_.options) return;
  for (const auto& [name, value] : pairs) {
    if (config_.options->GetString(name)) {
      config_.options->SetString(name, value);
      continue;
    }
    const auto number = Decimal(value);
    if (!number) continue;
    if (name == kOptionOnMirrorRequest && (*number < kMirrorAsk || *number > kMirrorDecline)) {
      Log(FormatText("Option %s: value %s is not 1, 2 or 3 and was ignored", std::string_view(name),
                     std::string_view(value)));
      continue;
    }
    config_.options->SetNumber(name, *number);
  }
}

std::string CManager::OnGetMirrorList() const {
  auto reply = Common::CCommandBuilder::Create("LIST");
  {
    const Common::CCommandBuilder::CPrintHold once(*reply);  // printed once, below
    std::lock_guard lock(pendingMutex_);
    for (const auto& request : pending_) GUIConnections::AddConnection(*reply, request.kind, request.settings);
  }
  reply->Serialize();
  return reply->GetText();
}

std::string CManager::OnAccept(const std::set<std::string>& names) {
  if (names.empty()) return Common::ErrorReplyText();
  std::optional<SPending> taken;
  {
    std::lock_guard lock(pendingMutex_);
    for (const SPending& request : pending_) {
      if (names.contains(request.settings.name)) {
        taken = request;
        break;
      }
    }
  }
  if (!taken) return ErrorReply("No mirror connection request is pending under that name");
  const std::string id = taken->settings.name;
  if (taken->kind == EConnectionType::Server) taken->settings.hosts.clear();
  taken->settings.name = MakeMirroredName(taken->settings, taken->kind);
  // A request that cannot be created stays pending with the reason in the reply, so that it can
  // be declined, or accepted again once what stood in its way is gone.
  if (const auto added = AddConnection(taken->kind, taken->settings, true); !added.ok()) {
    return ErrorReply(added.message());
  }
  std::lock_guard lock(pendingMutex_);
  std::erase_if(pending_, [&](const SPending& request) { return request.settings.name == id; });
  return Common::SuccessReplyText();
}

std::string CManager::OnDecline(const std::set<std::string>& names) {
  if (!names.empty()) {
    std::lock_guard lock(pendingMutex_);
    std::erase_if(pending_, [&](const SPending& request) { return names.contains(request.settings.name); });
  }
  return Common::SuccessReplyText();
}
