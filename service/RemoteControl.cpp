// CRemoteControl: the control socket's server.
#include "service/RemoteControl.h"

#include <sstream>

#include "Common/FormatText.h"
#include "Common/Log.h"

// The reply limit becomes Write's send time-out, so a client that does not take its reply is
// dropped.
CRemoteControl::CRemoteControl(Handler handler, SControlLimits limits)
    : handler_(std::move(handler)), limits_(limits), framer_(kMaxMessage) {
  SetSendTimeout(limits_.reply);
}

CRemoteControl::~CRemoteControl() { Stop(); }

// Unfinished bytes left by the previous client are discarded here.
void CRemoteControl::OnConnect() {
  framer_.Reset();
  partial_ = false;
  ExpireClientAt(Clock::now() + limits_.idle);
}

bool CRemoteControl::OnMessage(std::string_view chunk) {
  if (chunk.empty()) return false;
  // This is read before any handler runs. A message that starts in this chunk after no reply is
  // then timed from the arrival of its bytes.
  const Clock::time_point arrived = Clock::now();
  if (!framer_.Feed(chunk).ok()) return false;
  bool answered = false;
  while (auto message = framer_.Next()) {
    std::istringstream stream(std::move(*message));
    if (!handler_(stream)) return false;
    answered = true;
  }
  // A partial message's deadline is set only when that message begins. With a 5000 ms limit, bytes
  // at t=0 give a deadline of 5000. More bytes at t=3000 that still leave it unfinished do not
  // move the deadline.
  if (framer_.Pending() == 0) {
    partial_ = false;
    ExpireClientAt(Clock::now() + limits_.idle);
  } else if (!partial_ || answered) {
    // A message began in this chunk (after the replies, when it followed a message): it has the
    // message limit from then on, more bytes or not.
    partial_ = true;
    ExpireClientAt((answered ? Clock::now() : arrived) + limits_.message);
  }
  return true;
}

void CRemoteControl::OnExpired() {
  constexpr std::string_view kUnfinished =
      "A control client was dropped: its message was not complete within %d ms";
  constexpr std::string_view kSilent = "A control client was dropped: it sent nothing for %d ms";
  // partial_ tells which limit the client broke, so the log line names the matching limit.
  const auto limit = partial_ ? limits_.message : limits_.idle;
  WriteLog(kLogEvents, FormatText(partial_ ? kUnfinished : kSilent, static_cast<int32_t>(limit.count())));
}

std::string_view ProtoEndTag() { return Common::CMessageFramer::kTerminator; }
