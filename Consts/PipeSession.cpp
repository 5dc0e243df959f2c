// CPipeSession: connect once, send, read the reply's verdict.
#include "Consts/PipeSession.h"

#include <cerrno>

#include "Common/CommandParser.h"
#include "Common/FormatText.h"
#include "Common/RunTimeException.h"
#include "Consts/ConsoleTexts.h"
#include "platform/ServiceAccess.h"
#include "platform/StopSignals.h"

namespace CommandLine {

// Nothing is opened here; the connection is made by the first Connect or Ask.
CPipeSession::CPipeSession(const SConsole& console) : console_(console) {}

// Always throws, so each later Fail in the same path acts as an else branch.
void CPipeSession::Fail(std::string_view line, int32_t code) const {
  PrintError(console_, line);
  throw CRunTimeException(code, 0, std::string(line));
}

void CPipeSession::Connect() {
  // A second call keeps the open pipe.
  if (pipe_) return;
  // The pipe stays local until it connects, so a failure leaves pipe_ null and a later call tries
  // again.
  auto pipe = std::make_unique<CServicePipe>(console_.pipePath, console_.pipeWait);
  if (const Platform::Result connected = pipe->Connect(); !connected) {
    if (connected.error() == EPERM) {
      Fail(FormatText(Texts::kNotTheService, std::string_view(connected.message())),
           RunTimeCode::kPipeUnreachable);
    }
    if (connected.error() == EACCES) {
      // Which hint follows depends on whether the system has the service group.
      const std::string_view denied = Platform::ServiceGroup() ? Texts::kPipeDenied : Texts::kPipeDeniedNoGroup;
      Fail(std::string(Texts::kPipeBusy) + FormatText(denied, std::string_view(console_.pipePath)),
           RunTimeCode::kPipeUnreachable);
    }
    Fail(Texts::kPipeBusy, RunTimeCode::kPipeUnreachable);
  }
  pipe_ = std::move(pipe);
}

void CPipeSession::Send(const std::string& message) {
  const auto parser = Ask(message);
  // A kOther reply leaves the switch and ends in kNoValidResponse with kReplyUnparsable, the code
  // that ADD reports as "may have been created".
  switch (parser->GetResult()) {
    case Common::CCommandParser::kSuccess:
      return;
    case Common::CCommandParser::kError: {
      const std::string what = parser->GetChildText("what");
      if (what.empty()) Fail(Texts::kServiceErrorNoText, RunTimeCode::kServiceAnsweredError);
      Fail(FormatText(Texts::kServiceError, std::string_view(what)), RunTimeCode::kServiceAnsweredError);
    }
    case Common::CCommandParser::kOther:
      break;
  }
  Fail(Texts::kNoValidResponse, RunTimeCode::kReplyUnparsable);
}

std::shared_ptr<Common::CCommandParser> CPipeSession::Ask(const std::string& message) {
  Connect();
  std::string reply;
  // The note is set only while the reply is awaited, so a stop signal then prints kStoppedWaiting;
  // it is cleared at once after.
  Platform::SetStopNote(Texts::kStoppedWaiting);
  const bool answered = pipe_->Transact(message, [&reply](std::string_view text) { reply = text; });
  Platform::SetStopNote({});
  if (!answered) {
    // Refused because another client (the front end) is served: the same line as a failed connect.
    if (pipe_->Refused()) Fail(Texts::kPipeBusy, RunTimeCode::kPipeUnreachable);
    const CServicePipe::SFailure failure = pipe_->LastFailure();
    // Once the request is out, each remaining failure carries kReplyUnparsable, because the
    // service may have carried it out.
    if (!failure.sent) Fail(Texts::kNotSent, RunTimeCode::kRequestNotSent);
    if (failure.error == ETIMEDOUT) {
      // The wait is truncated to whole seconds: 2500 ms is reported as 2 s.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(console_.pipeWait);
      Fail(FormatText(Texts::kNoReply, static_cast<int32_t>(seconds.count())), RunTimeCode::kReplyUnparsable);
    }
    if (failure.error == ECONNRESET || failure.error == EPIPE) Fail(Texts::kReplyCut, RunTimeCode::kReplyUnparsable);
    Fail(Texts::kUnparsable, RunTimeCode::kReplyUnparsable);
  }
  auto parser = Common::CCommandParser::Parse(reply);
  if (!parser) Fail(Texts::kUnparsable, RunTimeCode::kReplyUnparsable);
  return parser;
}

}  // namespace CommandLine
