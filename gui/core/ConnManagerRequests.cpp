// CConnManager: the requests to the service and what each does to the table.
#include "gui/core/ConnManager.h"

#include <cerrno>
#include <utility>

#include <pugixml.hpp>

#include "Common/RunTimeException.h"
#include "connections/ConnectionElement.h"

namespace {

// Runs its function when the scope ends, by return or by throw.
template <typename Function>
class AtScopeEnd {
 public:
  // Used to end a change that is in flight even when Transact throws.
  explicit AtScopeEnd(Function function) : function_(std::move(function)) {}
  // Runs inside a destructor, which is noexcept by default, so the function must not throw.
  ~AtScopeEnd() { function_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  Function function_;
};

}  // namespace

// pugixml gives "" for a missing node, so a reply without a `what` element yields an empty text.
std::string ReadReplyError(const Common::CCommandParser& reply) {
  return reply.GetCurrentNode().child("what").text().get();
}

std::shared_ptr<Common::CCommandBuilder> MakeConnectionCommand(
    std::string_view type, const GUIConnections::CConnection& connection) {
  // Both the record and the connection's name are checked; the name is put into an otherwise
  // default record so that the same check covers it.
  if (!GUIConnections::HasWritableTexts(connection.GetSettings())) return nullptr;
  CConnectionSettings named;
  named.name = connection.GetName();
  if (!GUIConnections::HasWritableTexts(named)) return nullptr;
  auto builder = Common::CCommandBuilder::Create(type);
  GUIConnections::WriteConnection(builder->Operation(), connection);
  builder->Serialize();
  return builder;
}

// At most two sends: the second happens only after a reconnect.
std::optional<std::string> CConnManager::Transact(const std::string& request) {
  std::string reply;
  for (int attempt = 0;; ++attempt) {
    if (pipe_.Transact(request, [&reply](std::string_view text) { reply.assign(text); })) break;
    // Any failure marks the link down, so the worker reconnects.
    linkUp_.store(false);
    const CServicePipe::SFailure failure = pipe_.LastFailure();
    // The link was closed by an earlier failure (of this thread or the other): the request goes
    // out once more on a new link, so that it reaches a service that can still take it.
    if (attempt == 0 && !failure.sent && failure.error == ENOTCONN && ConnectPipe()) continue;
    // A request that was sent or timed out means a stalled service; any other error except
    // ENOTCONN means not running; ENOTCONN leaves the state that ConnectPipe set.
    if (failure.sent || failure.error == ETIMEDOUT)
      answer_.store(EAnswer::kNotAnswering);
    else if (failure.error != ENOTCONN)
      answer_.store(EAnswer::kNotRunning);
    return std::nullopt;
  }
  answer_.store(EAnswer::kAnswering);
  return reply;
}

CConnManager::SStatResult CConnManager::UpdateStat() {
  SStatResult result;
  const auto reply = Transact(Common::CCommandBuilder::Create("GETSTAT")->GetText());
  // A failed send or an empty reply leaves ok false.
  if (!reply || reply->empty()) return result;
  pugi::xml_document document;
  if (!document.load_buffer(reply->data(), reply->size())) {
    Log("CConnManager::UpdateStat: FAILED. Could not parse statistic xml");
    Log("---------- Dump log -------------- \r\n");
    Log(*reply);
    Log("---------- End dump -------------- \r\n");
    return result;
  }
  result.ok = true;
  // A reply without `operation` gives an empty node: the loop does nothing, and the result is ok
  // with no change.
  const pugi::xml_node operation = document.document_element().child("operation");
  std::lock_guard<std::mutex> lock(mutex_);
  for (pugi::xml_node connection : operation.children("connection")) {
    // Stat entries are matched to the table by connection name.
    const CConnEntry* entry = table_.FindByName(connection.child("name").text().get());
    if (!entry) {
      result.changed = true;
      continue;
    }
    // The status is written into the existing object, which guards its status itself, so the entry
    // is not replaced.
    if (pugi::xml_node status = connection.child("status")) {
      (void)entry->connection->ReadStatus(status);
    }
  }
  return result;
}

CConnManager::ConnectionList CConnManager::RequestList(std::string_view type) {
  ConnectionList list;
  const auto reply = Transact(Common::CCommandBuilder::Create(type)->GetText());
  if (!reply) return list;
  const auto parser = Common::CCommandParser::Parse(*reply);
  // Only an unparsable reply throws; a failed send returns an empty list.
  if (!parser) Fail(ConnManagerCode::kBadReply, 410);
  // ERROR or any other non-LIST reply gives an empty list.
  if (parser->GetType() != "LIST") return list;
  for (pugi::xml_node connection : parser->GetCurrentNode().children("connection")) {
    CConnectionSettings settings;
    const auto read = GUIConnections::ReadConnection(connection, settings);
    // Connection elements that the reader rejects are skipped silently.
    if (read) list.emplace_back(*read.kind, std::move(settings));
  }
  return list;
}

void CConnManager::RefreshList() {
  // The version is taken before the send and compared after the reply, to catch a request that
  // changed the table while the list was out.
  uint64_t version = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    version = tableVersion_;
  }
  const ConnectionList list = RequestList("GETLIST");
  std::lock_guard<std::mutex> lock(mutex_);
  // A stale list is dropped whole, and the next pass asks again through forceList_.
  if (tableVersion_ != version || changesInFlight_ != 0) {
    // A request changed the table while the list was on its way, or its request may reach the
    // service after this list was made: the list may predate that change.
    forceList_ = true;
    return;
  }
  std::set<std::string> seen;
  for (const auto& [kind, settings] : list) {
    seen.insert(settings.name);
    const CConnEntry* entry = table_.FindByName(settings.name);
    if (!entry) {
      // CreateConnection throws code 4 for an empty comPort, which ends this refresh; RunPass
      // swallows the exception.
      ConnectionPtr connection = CreateConnection(settings, settings.name, kind);
      if (connection) table_.Append(CConnEntry{NewIdLocked(), std::move(connection)});
    } else if (entry->connection->GetType() != kind ||
               entry->connection->GetSettings() != settings) {
      ConnectionPtr connection = CreateConnection(settings, settings.name, kind);
      // A changed connection gets a new object under its old id.
      if (connection) table_.Replace(entry->id.Text(), std::move(connection));
    }
  }
  // Ids are collected first and removed afterwards, so no entry is removed while the entries are
  // being walked.
  std::vector<std::string> vanished;
  for (const auto& entry : table_.Entries()) {
    if (!seen.count(entry.connection->GetName())) vanished.push_back(entry.id.Text());
  }
  for (const auto& idText : vanished) table_.Remove(idText);
}

std::optional<Common::CConnID> CConnManager::AddConnection(const ConnectionPtr& connection,
                                                           bool send) {
  // A null connection throws code 4.
  if (!connection) Fail(ConnManagerCode::kNoComPort, 440);
  std::shared_ptr<Common::CCommandBuilder> command;
  if (send) {
    // The message is built before the table is touched, so code 13 leaves the table unchanged.
    command = MakeConnectionCommand("ADD", *connection);
    if (!command) Fail(ConnManagerCode::kRefused, 444);
  }
  Common::CConnID id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry is added before the send, so lookups find it at once; changesInFlight_ makes any
    // GETLIST answered meanwhile count as stale.
    id = NewIdLocked();
    table_.Append(CConnEntry{id, connection});
    ++tableVersion_;
    if (send) ++changesInFlight_;
  }
  // Without send, only the table entry is made.
  if (!send) return id;
  std::optional<std::string> reply;
  {
    // Ends the in-flight change even if Transact throws, and raises the version again.
    const AtScopeEnd answered([this] { EndChangeInFlight(); });
    reply = Transact(command->GetText());
  }
  // A failed send keeps the entry and returns nullopt.
  if (!reply) return std::nullopt;
  const auto parser = Common::CCommandParser::Parse(*reply);
  // Any parsed reply other than ERROR counts as accepted.
  if (parser && parser->GetResult() != Common::CCommandParser::kError) return id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry is removed only if it is still there, since a refresh or a delete may already have
    // taken it.
    if (table_.Remove(id.Text())) ++tableVersion_;
  }
  if (!parser) Fail(ConnManagerCode::kBadReply, 460);
  Fail(ConnManagerCode::kRefused, 462, ReadReplyError(*parser));
}

bool CConnManager::UpdateConnection(const CConnectionSettings& settings,
                                    const Common::CConnID& id) {
  ConnectionPtr current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the pointer is copied under the lock; the send runs without it.
    const CConnEntry* entry = table_.FindById(id.Text());
    if (!entry) return false;
    current = entry->connection;
  }
  auto builder = Common::CCommandBuilder::Create("UPDATE");
  // applyto carries the current name, so the update can also rename the connection.
  if (!builder->SetAttribute("applyto", current->GetName()) ||
      !GUIConnections::AddConnection(*builder, current->GetType(), settings)) {
    return false;
  }
  const auto reply = Transact(builder->GetText());
  // A failed send returns false and leaves the entry untouched.
  if (!reply) return false;
  const auto parser = Common::CCommandParser::Parse(*reply);
  if (!parser) Fail(ConnManagerCode::kBadReply, 480);
  if (parser->GetResult() == Common::CCommandParser::kError) {
    Fail(ConnManagerCode::kRefused, 481, ReadReplyError(*parser));
  }
  ConnectionPtr renamed =
      GUIConnections::MakeConnection(current->GetType(), settings.name, settings);
  std::lock_guard<std::mutex> lock(mutex_);
  // The new object replaces the entry only if it is still in the table.
  if (renamed && table_.Replace(id.Text(), std::move(renamed))) ++tableVersion_;
  // The next pass fetches the service's own view of the update.
  forceList_ = true;
  return true;
}

void CConnManager::DeleteConnection(const Common::CConnID& id) {
  std::optional<CConnEntry> entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry leaves the table before the send, so pages stop seeing it at once.
    entry = table_.Remove(id.Text());
    if (!entry) return;
    ++tableVersion_;
    ++changesInFlight_;
  }
  std::optional<std::string> reply;
  {
    const AtScopeEnd answered([this] { EndChangeInFlight(); });
    auto builder = Common::CCommandBuilder::Create("DELETE");
    builder->AddConnectionName(entry->connection->GetName());
    reply = Transact(builder->GetText());
  }
  // A failed send throws nothing; an unparsable reply throws code 10 and skips the Wake.
  if (reply && !Common::CCommandParser::Parse(*reply)) Fail(ConnManagerCode::kBadReply, 500);
  Wake();
}

void CConnManager::EndChangeInFlight() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Pairs with the increment in AddConnection and DeleteConnection; the raised version marks lists
  // requested meanwhile as stale.
  --changesInFlight_;
  ++tableVersion_;
}

void CConnManager::DeleteConnections() {
  // One DELETE names every entry of a snapshot; with an empty table, the message still goes out
  // with no names.
  const std::vector<CConnEntry> entries = GetConnections();
  auto builder = Common::CCommandBuilder::Create("DELETE");
  for (const auto& entry : entries) builder->AddConnectionName(entry.connection->GetName());
  const auto reply = Transact(builder->GetText());
  if (!reply) return;
  const auto parser = Common::CCommandParser::Parse(*reply);
  if (!parser) Fail(ConnManagerCode::kBadReply, 520);
  // Only SUCCESS removes entries; entries added after the snapshot stay.
  if (parser->GetResult() != Common::CCommandParser::kSuccess) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : entries) {
    if (table_.Remove(entry.id.Text())) ++tableVersion_;
  }
}

void CConnManager::AnswerMirrorRequest(bool accept, std::string_view requestName) {
  auto builder = Common::CCommandBuilder::Create(accept ? "ACCEPT" : "DECLINE");
  // The reply and any failure are ignored; Transact still updates the link state and answer_.
  builder->AddConnectionName(requestName);
  (void)Transact(builder->GetText());
}

void CConnManager::AnswerMirrorRequestChecked(bool accept, std::string_view requestName) {
  auto builder = Common::CCommandBuilder::Create(accept ? "ACCEPT" : "DECLINE");
  builder->AddConnectionName(requestName);
  const auto reply = Transact(builder->GetText());
  // Unlike the unchecked form, a failed send throws code 10.
  if (!reply) Fail(ConnManagerCode::kBadReply, 530);
  const auto parser = Common::CCommandParser::Parse(*reply);
  if (!parser) Fail(ConnManagerCode::kBadReply, 532);
  if (parser->GetResult() == Common::CCommandParser::kError) {
    Fail(ConnManagerCode::kRefused, 534, ReadReplyError(*parser));
  }
}

std::string CConnManager::GetOption(std::string_view name, std::optional<std::string_view> value) {
  auto builder = Common::CCommandBuilder::Create("GETOPTION");
  builder->AddOption(value, name);
  const auto reply = Transact(builder->GetText());
  if (!reply) return {};
  const auto parser = Common::CCommandParser::Parse(*reply);
  if (!parser) Fail(ConnManagerCode::kBadReply, 550);
  const auto options = parser->GetOptions();
  // A reply without options, or without the named option, gives "".
  if (!options) return {};
  auto it = options->find(std::string(name));
  return it == options->end() ? std::string() : it->second;
}

void CConnManager::SetOption(std::optional<std::string_view> value) {
  auto builder = Common::CCommandBuilder::Create("SETOPTION");
  // The option name is fixed; only its value varies.
  builder->AddOption(value, "on-mirror-request");
  const auto reply = Transact(builder->GetText());
  // A request that was not sent throws code 10.
  if (!reply) Fail(ConnManagerCode::kBadReply, 570);
  const auto parser = Common::CCommandParser::Parse(*reply);
  if (!parser) Fail(ConnManagerCode::kBadReply, 572);
  if (parser->GetResult() == Common::CCommandParser::kError) {
    Fail(ConnManagerCode::kRefused, 574, ReadReplyError(*parser));
  }
}
