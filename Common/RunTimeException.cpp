// CRunTimeException: the message layout of a throw.
#include "Common/RunTimeException.h"

std::string RunTimeMessage(const CThrowSite& site, std::string_view text, int32_t lastError) {
  std::string_view source = site.source;
  // Both separators are cut, so "a\\b/ConnID" gives "ConnID".
  const size_t slash = source.find_last_of("\\/");
  if (slash != std::string_view::npos) {
    source.remove_prefix(slash + 1);
  }
  std::string message(source);
  message += " : ";
  message += std::to_string(site.line);
  message += " : ";
  message += text;
  message += " : error ";
  message += std::to_string(lastError);
  // The two trailing blanks are part of the fixed layout.
  message += "  ";
  return message;
}

void ThrowRunTime(int32_t code, int32_t systemError, const CThrowSite& site, std::string_view text,
                  int32_t lastError) {
  throw CRunTimeException(code, systemError, RunTimeMessage(site, text, lastError));
}

void ThrowRefusal(int32_t code, const CThrowSite& site, std::string userText) {
  // The message is built before userText is moved into the exception. The last error is 0, so
  // errno plays no part in a refusal.
  std::string message = RunTimeMessage(site, userText, 0);
  throw CRunTimeException(code, 0, std::move(message), std::move(userText));
}
