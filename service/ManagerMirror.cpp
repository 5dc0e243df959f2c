// CManager: mirror requests from other machines: kept pending, created at once or declined.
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
  const auto parser = Common::CCommandParser::Parse(text);
  if (!parser || parser->GetType() != Common::OperationType(Common::EOperation::Mirror)) {
    return std::nullopt;
  }
  const auto read = GUIConnections::ReadMirrorConnection(*parser, settings);
  if (!read) {
    why = read.error;
    return std::nullopt;
  }
  return read.kind;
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
        settings.name = Common::CConnID().Text();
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
        settings.name = MakeMirroredName(settings, *kind);
        Log(FormatText("Incoming mirror connection request from %s was accepted. New connection will "
                       "be created automatically",
                       from));
        // A refusal or failure is logged there; the request is then lost.
        AddConnection(*kind, settings, true);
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

bool CManager::AddPendingMirrorRequest(EConnectionType kind, const CConnectionSettings& settings) {
  std::lock_guard lock(pendingMutex_);
  if (pending_.size() >= kMaxPendingMirrorRequests) return false;
  pending_.push_back({kind, settings});
  return true;
}

std::string CManager::MakeMirroredName(const CConnectionSettings& settings, EConnectionType kind) {
  std::string_view word = "Udp client";
  if (kind == EConnectionType::Server) word = "Server";
  if (kind == EConnectionType::Client) word = "Client";
  std::string name = FormatText("%s %s %s", word, std::string_view(settings.comPort), std::string_view("Mirrored"));
  if (name.size() > 1024) name.resize(1024);
  return name;
}
