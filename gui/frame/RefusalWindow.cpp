// The start-up refusal's window.
#include "gui/frame/RefusalWindow.h"

#include "gui/core/BrowserLaunch.h"
#include "gui/pages/HtmlText.h"
#include "platform/ProcessState.h"
#include "platform/RunProgram.h"

namespace Gui {
namespace {

// The keys of the plain notice, as an X resource for every widget of it.
constexpr const char* kNoticeKeys =
    "*Translations: #override\\n<Key>KP_Enter: default-exit()\\n<Key>space: default-exit()\\n"
    "<Key>Escape: default-exit()\\nMod1<Key>F4: default-exit()";

// Percent-encodes every byte except letters, digits and "-._~", so the page can sit inside a data:
// URL. A space (0x20) gives c >> 4 = 2 and c & 0xF = 0, so it becomes "%20". Because c is
// unsigned, bytes above 0x7F also give a high nibble from 0 to 15.
std::string PercentEncoded(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string RefusalPageUrl(const std::string& text) {
  std::string body;
  // Splits on LF, CR or CRLF and joins the escaped pieces with "<br>". The loop runs while at
  // equals text.size(), so a trailing line end still yields a "<br>". For example, "a\n" gives
  // "a<br>", and an empty text gives an empty body.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    if (at != 0) body += "<br>";
    body += HtmlText::Escape(text.substr(at, end - at));
    // Counts CRLF as a single line end: "a\r\nb" becomes "a<br>b", not "a<br><br>b".
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    at = end + 1;
  }
  const std::string page =
      "<!DOCTYPE html><html lang=\"en\"><head><meta "
      "charset=\"utf-8\"><title>Pontivar</title></head>"
      "<body style=\"font:14px sans-serif;margin:24px\"><p id=\"refusal\">" +
      body + "</p></body></html>";
  return "data:text/html;charset=utf-8," + PercentEncoded(page);
}

bool ShowRefusalWindow(const std::string& browser, const std::string& text,
                       const std::string& profileDir) {
  std::vector<std::string> command =
      BrowserCommand(browser, RefusalPageUrl(text), profileDir, Platform::RunsAsRoot());
  // Replaces whatever window size BrowserCommand chose with a fixed small one and leaves every
  // other word as it is.
  for (std::string& word : command)
    if (word.rfind("--window-size=", 0) == 0) word = "--window-size=520,220";
  return Platform::StartDetached(command).result.ok();
}

bool ShowPlainNotice(const std::string& text) {
  const std::optional<std::string> xmessage = Platform::FindProgram("xmessage");
  if (!xmessage) return false;
  std::string plain;
  // Drops every CR, so CRLF line ends become LF ones; a lone CR is removed and the lines on either
  // side of it run together.
  for (const char c : text)
    if (c != '\r') plain += c;
  // Return presses the default button OK; keypad Enter, space, Escape and Alt+F4 (where no window
  // manager takes it) do the same.
  return Platform::StartDetached({*xmessage, "-title", "Pontivar", "-center", "-buttons", "OK",
                                  "-default", "OK", "-xrm", kNoticeKeys, plain})
      .result.ok();
}

}  // namespace Gui
