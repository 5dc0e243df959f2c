// CManager: mirror requests from other machines: kept pending, created at once or declined.
#include <algorithm>
#include <exception>

#include "Common/CommandParser.h"
#include "Common/ConnId.h"
#include "Common/FormatText.h"
#include "Common/Log.h"
#include "Common/Operations.h"
#include "Common/ServiceOptions.h"
#include "connections/ConnectionElement.h"
#include "service/CaughtFailure.h"
#include "service/Manager.h"

namespace {

void Log(std::string_view text) { WriteLog(kLogEvents, text); }

// The request's connection without its name, or nothing when the text is no MIRROR request;
// `why` then holds the reason when the connection element itself was refused.
std::optional<EConnectionType> ReadMirrorRequest(const std::string& text, CConnectionSettings& settings,
                                                 std::string& why) {
  // A text that does not parse, or parses as another operation, returns here with `why` left
  // empty, so LogIncorrect writes only its "Incorrect" line.
  const auto parser = Common::CCommandParser::Parse(text);
  if (!parser || parser->GetType() != Common::OperationType(Common::EOperation::Mirror)) {
    return std::nullopt;
  }
  // The MIRROR element fills `settings`; when it is refused, its error becomes the reason logged
  // before the "Incorrect" line.
  const auto read = GUIConnections::ReadMirrorConnection(*parser, settings);
  if (!read) {
    why = read.error;
    return std::nullopt;
  }
  return read.kind;
}

// A name that MakeMirroredName gives.
bool IsMirroredName(std::string_view name) {
  constexpr std::string_view kEnd = " Mirrored";
  // A name shorter than " Mirrored" fails here before substr runs; "Server COM3 Mirrored" passes,
  // while "Mirrored" alone does not.
  if (name.size() < kEnd.size() || name.substr(name.size() - kEnd.size()) != kEnd) return false;
  return name.starts_with("Server ") || name.starts_with("Client ") || name.starts_with("Udp client ");
}

// The reason first, when there is one, then the line that says the request was not taken.
void LogIncorrect(std::string_view from, const std::string& why) {
  if (!why.empty()) Log(FormatText("Mirror connection request from %s was refused: %s", from, std::string_view(why)));
  Log(FormatText("Incorrect mirror connection request from %s", from));
}

}  // namespace

void CManager::OnMirrorRequest(const std::string& text, const std::string& peer) {
  const std::string_view from(peer);
  try {
    // The option is read on every request, so a SETOPTION change applies from the next request on;
    // with no option store or no number set, the request is dropped without a log line.
    const auto action = config_.options ? config_.options->GetNumber(kOptionOnMirrorRequest) : std::nullopt;
    if (!action) return;
    switch (*action) {
      case kMirrorAsk: {
        CConnectionSettings settings;
        std::string why;
        const auto kind = ReadMirrorRequest(text, settings, why);
        if (!kind) {
          LogIncorrect(from, why);
          return;
        }
        // A pending request is named with a new connection id; OnAccept finds it by this id and
        // only then gives it its mirrored name.
        settings.name = Common::CConnID().Text();
        // Checked on arrival as ADD checks it: a request no connection can be made of is not kept.
        if (const std::string refusal = CheckBeforeStart(*kind, settings); !refusal.empty()) {
          LogIncorrect(from, refusal);
          return;
        }
        // The pending list stops at kMaxPendingMirrorRequests; the request is then lost, and the
        // line below says why.
        if (!AddPendingMirrorRequest(*kind, settings)) {
          Log(FormatText("Incoming mirror connection request from %s was dropped: %d requests are "
                         "waiting for an answer already",
                         from, static_cast<int32_t>(kMaxPendingMirrorRequests)));
          return;
        }
        Log(FormatText("New incoming mirror connection request from %s ", from));
        return;
      }
      case kMirrorAccept: {
        CConnectionSettings settings;
        std::string why;
        const auto kind = ReadMirrorRequest(text, settings, why);
        if (!kind) {
          LogIncorrect(from, why);
          return;
        }
        // The final name is set before the checks, so CheckBeforeStart sees the name the
        // connection will carry.
        settings.name = MakeMirroredName(settings, *kind);
        if (const std::string refusal = CheckBeforeStart(*kind, settings); !refusal.empty()) {
          LogIncorrect(from, refusal);
          return;
        }
        if (const std::string refusal = MirrorCapRefusal(peer); !refusal.empty()) {
          // Only a refusal that the burst counter lets through is logged with its reason; the rest
          // of the burst is reported as one count by LogMirrorRefusals.
          if (mirrorRefusals_.Count()) {
            Log(FormatText("Incoming mirror connection request from %s was refused: %s", from,
                           std::string_view(refusal)));
          }
          return;
        }
        Log(FormatText("Incoming mirror connection request from %s was accepted. New connection will "
                       "be created automatically",
                       from));
        // A failure names the sender and the connection; the request is then lost.
        if (const auto added = TryAddConnection(*kind, settings, true); !added.ok()) {
          Log(FormatText("Mirror connection request from %s: connection %s was not created: %s", from,
                         std::string_view(settings.name), std::string_view(added.message())));
          return;
        }
        // The sender is recorded only after the connection was made and stored, so the per-sender
        // cap counts only connections that exist.
        mirroredFrom_[settings.name] = peer;
        return;
      }
      case kMirrorDecline:
        Log(FormatText("Incoming mirror connection request from %s was declined", from));
        return;
      default:
        return;
    }
  } catch (const std::exception& e) {
    Log(FormatText("Mirror connection request from %s could not be handled: %s", from,
                   std::string_view(CaughtFailureText(e))));
  } catch (...) {
    Log(FormatText("Mirror connection request from %s could not be handled: %s", from,
                   kUnknownFailure));
  }
}

// The list is read under listMutex_, while mirroredFrom_ needs no lock because only the listener
// thread touches it.
std::string CManager::MirrorCapRefusal(const std::string& peer) {
  size_t made = 0;
  {
    std::lock_guard lock(listMutex_);
    std::set<std::string> listed;
    for (const auto& connection : connections_) {
      const std::string name = connection->GetName();
      // A connection counts once, whether its name has the mirrored form or the map records it;
      // for example, 64 such connections make the next request refused.
      if (IsMirroredName(name) || mirroredFrom_.contains(name)) ++made;
      listed.insert(name);
    }
    // Entries of connections that are no longer listed are dropped, so a deleted connection frees
    // its sender's share.
    std::erase_if(mirroredFrom_, [&](const auto& entry) { return !listed.contains(entry.first); });
  }
  if (made >= kMaxMirroredConnections) {
    return FormatText("%d connections made by mirror requests exist already",
                      static_cast<int32_t>(made));
  }
  // The count comes from the map as pruned above: 16 live connections from one peer refuse that
  // peer, even when the total is under 64.
  const auto fromPeer = static_cast<size_t>(std::count_if(
      mirroredFrom_.begin(), mirroredFrom_.end(), [&](const auto& entry) { return entry.second == peer; }));
  if (fromPeer >= kMaxMirroredPerSender) {
    return FormatText("%d connections were made by its requests already", static_cast<int32_t>(fromPeer));
  }
  return {};
}

void CManager::LogMirrorRefusals(uint64_t count) {
  Log(FormatText("%d more incoming mirror connection requests were refused: too many connections "
                 "made by mirror requests",
                 static_cast<int32_t>(std::min<uint64_t>(count, INT32_MAX))));
}

bool CManager::AddPendingMirrorRequest(EConnectionType kind, const CConnectionSettings& settings) {
  std::lock_guard lock(pendingMutex_);
  // At 100 pending requests this returns false and keeps nothing.
  if (pending_.size() >= kMaxPendingMirrorRequests) return false;
  pending_.push_back({kind, settings});
  return true;
}

std::string CManager::MakeMirroredName(const CConnectionSettings& settings, EConnectionType kind) {
  // Any kind other than Server and Client is named "Udp client"; for example, Client on "COM3"
  // gives "Client COM3 Mirrored".
  std::string_view word = "Udp client";
  if (kind == EConnectionType::Server) word = "Server";
  if (kind == EConnectionType::Client) word = "Client";
  std::string name = FormatText("%s %s %s", word, std::string_view(settings.comPort), std::string_view("Mirrored"));
  // The name is cut to 1024 characters, which drops the " Mirrored" ending of a very long port
  // name.
  if (name.size() > 1024) name.resize(1024);
  return name;
}
