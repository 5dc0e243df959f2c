// The modal questions of the front end (message boxes and the file dialog), behind one interface:
// the shell shows them in the browser window; tests record them.
#pragma once

#include <optional>
#include <string>

namespace Gui {

enum class BoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class BoxIcon { None, Information, Warning, Error, Question };
// The button that has the focus when a box opens, the one Enter answers: a question whose Yes
// deletes or replaces something opens on its No (the second).
enum class BoxDefault { First, Second, Third };
// Answers, numbered like the old message-box results.
enum BoxAnswer : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };
enum class FileDialogMode { Open, Save };

// Called on the UI thread only. A question waits (running the UI loop's other work) until answered;
// with no window to ask in, the answer is the safe one: Cancel when offered, else No, else OK, and
// a file dialog is cancelled.
class CDialogs {
 public:
  virtual ~CDialogs() = default;
  virtual BoxAnswer MessageBox(const std::string& text, const std::string& caption,
                               BoxButtons buttons, BoxIcon icon,
                               BoxDefault defaultButton = BoxDefault::First) = 0;
  // The chosen path, or nullopt when cancelled. `path` is the suggested file (a folder when it ends
  // in '/'); `filter` the file types offered, "Label|*.a;*.b|All files|*.*||" (empty: all files).
  virtual std::optional<std::string> FileDialog(const std::string& title, FileDialogMode mode,
                                                const std::string& path,
                                                const std::string& filter) = 0;
};

// The answer given when no window can ask: Cancel when offered, else No, else OK.
BoxAnswer WindowlessAnswer(BoxButtons buttons);

// The process's dialogs: the one installed last, or the windowless answers. Installing null
// restores those. The installed object must outlive its use.
CDialogs& Dialogs();
void InstallDialogs(CDialogs* dialogs);

// The product's caption of message boxes ("Pontivar").
inline constexpr const char* kBoxCaption = "Pontivar";

}  // namespace Gui
