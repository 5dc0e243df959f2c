// Page-script calls and their exception texts.
#include "gui/pages/JsLaunch.h"

namespace Gui::JsLaunch {

// message_ is declared after code_ and text_, so Format reads them once they are set.
CJsLaunchException::CJsLaunchException(int code, std::string text)
    : code_(code), text_(std::move(text)), message_(Format(code_, text_)) {}

std::string CJsLaunchException::Format(int code, const std::string& text) {
  switch (code) {
    case kNoDocument:
      return "JS script was not found in document";
    case kNotAFunction:
      return "Requested method " + text + " was not found";
    case kScriptFailed:
      // The text of code 102 already ends in a space, so "f ( a b) " gives "Could not launch f ( a
      // b)  ".
      return "Could not launch " + text + " ";
    default:
      return "Unknown error in JsLauncher";
  }
}

Json Call(PageDocument& document, const std::string& function,
          const std::vector<std::string>& args) {
  return Checked(document.Call(function, args), function, args);
}

Json Checked(const ScriptResult& result, const std::string& function,
             const std::vector<std::string>& args) {
  if (result.ok())
    return result.value;
  // Only code 102 carries the arguments, e.g. "f" with "a", "b" gives "f ( a b) "; other codes
  // carry the name alone.
  if (result.code == kScriptFailed) {
    std::string text = function + " (";
    for (const std::string& a : args)
      text += " " + a;
    text += ") ";
    throw CJsLaunchException(kScriptFailed, std::move(text));
  }
  throw CJsLaunchException(result.code, function);
}

void Invoke(PageDocument& document, const std::string& function) noexcept {
  try {
    // The catch-all also swallows exceptions other than CJsLaunchException, so the noexcept
    // promise holds.
    Call(document, function);
  } catch (...) {
  }
}

}  // namespace Gui::JsLaunch
