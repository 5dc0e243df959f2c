// CRunTimeException: the one exception type for failures of set-up and of service requests.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

// A failure with a kind (`code`, see RunTimeCode), the system error of the failed call (an errno value,
// or 0) and a diagnostic text. `wideMessage`, when not empty, is the text shown to a user in place of
// one made from the code or the system error. Copies carry all four fields.
class CRunTimeException : public std::exception {
 public:
  CRunTimeException(int32_t failure, int32_t error, std::string text)
      : message(std::move(text)), code(failure), systemError(error) {}
  CRunTimeException(int32_t failure, int32_t error, std::string text, std::string userText)
      : message(std::move(text)),
        code(failure),
        systemError(error),
        wideMessage(std::move(userText)) {}

  const char* what() const noexcept override { return message.c_str(); }

  std::string message;  // "<source> : <line> : <text> : error <last error>  "
  int32_t code;
  int32_t systemError;
  std::string wideMessage;
};

// The failure kinds; the numbers are shown to users and sent to peers, so they never change.
namespace RunTimeCode {
inline constexpr int32_t kSystemCall = 0;           // a system call failed
inline constexpr int32_t kBadArguments = 1;         // console: bad arguments
inline constexpr int32_t kPipeUnreachable = 2;      // console: the control channel cannot be reached
inline constexpr int32_t kRequestNotSent = 3;       // console: a request cannot be sent
inline constexpr int32_t kServiceAnsweredError = 4; // console: the service answered ERROR
inline constexpr int32_t kReplyUnparsable = 5;      // console: a reply cannot be parsed
inline constexpr int32_t kStoreFailed = 6;          // storing a connection failed
inline constexpr int32_t kUpdateTargetMissing = 7;  // console UPDATE: the connection was not found
inline constexpr int32_t kHelpAsked = 8;            // console: help was asked for
inline constexpr int32_t kEventCreation = 11;       // creating an event failed
inline constexpr int32_t kUdpSetup = 101;           // setting up a UDP connection failed
inline constexpr int32_t kServerSetup = 102;        // setting up a server connection failed
inline constexpr int32_t kConnectionSetup = 103;    // setting up a connection failed
}  // namespace RunTimeCode

// A throw site: the source name and line that its messages carry. They are fixed constants, not
// __FILE__/__LINE__, so that the messages stay the same from build to build.
struct CThrowSite {
  std::string_view source;
  int32_t line;
};

namespace ThrowSite {
inline constexpr CThrowSite kConnIdCreate{"ConnID", 59};
inline constexpr CThrowSite kConnIdText{"ConnID", 63};
inline constexpr CThrowSite kTimersQueue{"TimersQueue", 69};
inline constexpr CThrowSite kOverlappedIO{"OverlappedIO", 21};
inline constexpr CThrowSite kUdpConnection{"UdpConnection", 31};
inline constexpr CThrowSite kRawServer{"RawServer", 64};
inline constexpr CThrowSite kBaseConnection{"BaseConnection", 194};
}  // namespace ThrowSite

// The diagnostic text of a throw: the source name without any folder, " : ", the line, " : ", the
// site's text (may be empty), " : ", "error ", the last error and two blanks.
std::string RunTimeMessage(const CThrowSite& site, std::string_view text, int32_t lastError);

// Throws CRunTimeException(code, systemError, RunTimeMessage(site, text, lastError)). `lastError`
// defaults to the calling thread's errno at the moment of the call.
[[noreturn]] void ThrowRunTime(int32_t code, int32_t systemError, const CThrowSite& site,
                               std::string_view text = {}, int32_t lastError = errno);

// A refusal of settings: throws CRunTimeException(code, 0, RunTimeMessage(site, userText, 0),
// userText), so that every text made of it (a reply, a log line) says what was refused and why.
[[noreturn]] void ThrowRefusal(int32_t code, const CThrowSite& site, std::string userText);
