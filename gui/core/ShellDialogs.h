// CShellDialogs: the message boxes and the file dialog of the shell window, answered through the
// shell's "answer" event while the UI loop waits modally.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "gui/core/Dialogs.h"
#include "gui/core/PageDocument.h"
#include "gui/core/UiLoop.h"

namespace Gui {

// UI thread only. With no live shell a question gets the windowless answer at once.
class CShellDialogs final : public CDialogs {
 public:
  CShellDialogs(UiLoop& loop, PageDocument& shell) : loop_(loop), shell_(shell) {}

  BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons,
                       BoxIcon icon, BoxDefault defaultButton = BoxDefault::First) override;
  std::optional<std::string> FileDialog(const std::string& title, FileDialogMode mode,
                                        const std::string& path,
                                        const std::string& filter) override;
  // The about box (product name, `versionLine`); returns when the user closed it.
  void About(const std::string& versionLine);

  // Feed every "answer" event of the shell here. True when it was one of ours.
  bool OnAnswer(const std::string& token, const Json& value);
  // Ends every open question with its windowless answer (the shell went away).
  void CancelAll();

  // The entries of the folder that `pathSoFar` lies in (its text up to the last '/') for the file
  // dialog's list, folders first, each group by name: [{"name","dir"}]. Only what a chooser shows:
  // folders and regular files (links followed), no hidden names, names that are UTF-8 text of at
  // most kMaxListedName bytes; at most kMaxListed entries. Empty for a relative, over-long or
  // unreadable path. Never throws.
  static Json ListFolder(const std::string& pathSoFar);
  static constexpr size_t kMaxListed = 1000;
  static constexpr size_t kMaxListedName = 255;
  static constexpr size_t kMaxListedPath = 4096;

  // The file types of a dialog's filter text ("Label|*.a;*.b|All files|*.*||") for the shell:
  // [{"label","patterns":[...]}]. A label without patterns ends the list.
  static Json FilterList(const std::string& filter);

 private:
  // Shows with `function(token, args...)` and waits for the answer of the token.
  std::optional<Json> Ask(const std::string& function, std::vector<std::string> args);

  UiLoop& loop_;
  PageDocument& shell_;
  std::uint64_t next_ = 0;
  std::map<std::string, std::optional<Json>> open_;  // token -> answer once given
};

}  // namespace Gui
