// CFakeControlService: a stand-in for the service on a real control socket.
#include "support/FakeControlService.h"

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "Common/ServicePipe.h"
#include "connections/ConnectionElement.h"
#include "connections/StatusElement.h"

namespace PvxTest {

CFakeControlService::CFakeControlService() : CUnixServer(Platform::SocketKind::Stream) {
  SetRefusal(CServicePipe::BusyReply());  // as the service answers a second client
}

// Stops the server here, while this class's handler, framer and records still exist.
CFakeControlService::~CFakeControlService() { Stop(); }

void CFakeControlService::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<std::string> CFakeControlService::Types() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> types;
  for (const auto& request : requests_) types.push_back(request.first);
  return types;
}

std::vector<std::string> CFakeControlService::Texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& request : requests_) texts.push_back(request.second);
  return texts;
}

void CFakeControlService::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

bool CFakeControlService::WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under the lock before any waiting, so requests already recorded count
  // at once. Returns false when the timeout ends with fewer than n.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// Each new client starts with an empty framer, so a partial message left by an earlier client
// cannot join the new client's first request.
void CFakeControlService::OnConnect() { framer_.Reset(); }

bool CFakeControlService::OnData(std::string_view chunk) {
  // A framing error drops the client.
  if (!framer_.Feed(chunk).ok()) return false;
  while (auto text = framer_.Next()) {
    const auto parser = Common::CCommandParser::Parse(*text);
    // A request that does not parse is still recorded and still passed to the handler, with an
    // empty type.
    const std::string type = parser ? parser->GetType() : std::string();
    // The handler is copied under the lock and called outside it, so a handler may call Types,
    // Texts, ClearRequests or SetHandler without deadlock. Waiters are woken after the lock is
    // released.
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.emplace_back(type, *text);
      handler = handler_;
    }
    changed_.notify_all();
    // Without a handler, every request gets the common success reply.
    const std::optional<std::string> reply =
        handler ? handler(type, *text) : std::optional<std::string>(Common::SuccessReplyText());
    if (!reply) return false;
    if (reply->empty()) continue;
    // A line feed is added only when missing, so a reply that already ends in one is not doubled.
    const std::string wire = reply->back() == '\n' ? *reply : *reply + "\n";
    // A failed send drops the client.
    if (!Send(wire, SendMode::Wait).ok()) return false;
  }
  return true;
}

std::string MakeListReply(const ConnectionList& connections) {
  auto reply = Common::CCommandBuilder::Create("LIST");
  for (const auto& [kind, settings] : connections) GUIConnections::AddConnection(*reply, kind, settings);
  return reply->GetText();
}

std::string MakeStatReply(const ConnectionList& connections, int64_t sent, int64_t received) {
  auto reply = Common::CCommandBuilder::Create("STAT");
  for (const auto& [kind, settings] : connections) {
    pugi::xml_node connection = reply->Operation().append_child("connection");
    connection.append_child("name").text().set(settings.name.c_str());
    GUIConnections::SStatusReport report;
    report.portName = settings.comPort;
    report.sent = sent;
    report.recv = received;
    GUIConnections::WriteStatus(connection, kind, report);
  }
  // The STAT nodes are appended straight to Operation(), and Serialize runs before the text is
  // read.
  reply->Serialize();
  return reply->GetText();
}

std::string MakeOptionReply(std::string_view type,
                            const std::vector<std::pair<std::string, std::string>>& options) {
  auto reply = Common::CCommandBuilder::Create(type);
  // AddOption takes the value first and the name second, the reverse of the pair order.
  for (const auto& [name, value] : options) reply->AddOption(value, name);
  return reply->GetText();
}

}  // namespace PvxTest
