// Calls of page-script functions from the UI thread, with the failure codes and texts the pages
// and the program share.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "gui/core/PageDocument.h"

namespace Gui::JsLaunch {

// A failed script call. Codes: 100 the document has no script (not loaded), 101 no function of
// that name, 102 the call failed; any other code is unknown. Each exception owns its message.
class CJsLaunchException : public std::exception {
 public:
  CJsLaunchException(int code, std::string text);

  int Code() const { return code_; }
  // The function name, or for code 102 the name with its arguments: "f ( a b) ".
  const std::string& Text() const { return text_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // The message of a code and text, as what() gives it.
  static std::string Format(int code, const std::string& text);

 private:
  int code_;
  std::string text_;
  std::string message_;
};

// Calls the global function `function` of the document's scripts with text arguments and returns
// its result (text, number, boolean, or null for nothing). Throws CJsLaunchException. UI thread.
Json Call(PageDocument& document, const std::string& function,
          const std::vector<std::string>& args = {});

// The result of a call made as one operation of a batch (PageDocument::CallResult), judged as
// Call judges it: the value, or CJsLaunchException.
Json Checked(const ScriptResult& result, const std::string& function,
             const std::vector<std::string>& args = {});

// The same without arguments; the result is dropped and every failure swallowed.
void Invoke(PageDocument& document, const std::string& function) noexcept;

}  // namespace Gui::JsLaunch
