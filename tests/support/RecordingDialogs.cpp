// RecordingDialogs: scripted answers to the front end's questions.
#include "RecordingDialogs.h"

namespace TestSupport {

// Every box is recorded before it is answered; scripted answers are used in order, and once they
// run out each box gets Gui::WindowlessAnswer for its buttons, so a test only scripts the first
// few.
Gui::BoxAnswer RecordingDialogs::MessageBox(const std::string& text, const std::string& caption,
                                            Gui::BoxButtons buttons, Gui::BoxIcon icon,
                                            Gui::BoxDefault defaultButton) {
  boxes.push_back({text, caption, buttons, icon, defaultButton});
  if (!answers.empty()) {
    const Gui::BoxAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  return Gui::WindowlessAnswer(buttons);
}

// With no scripted answer left the dialog returns nothing; a queued std::nullopt also returns
// nothing but is consumed.
std::optional<std::string> RecordingDialogs::FileDialog(const std::string& title, Gui::FileDialogMode mode,
                                                        const std::string& path, const std::string& filter) {
  files.push_back({title, mode, path, filter});
  if (fileAnswers.empty()) return std::nullopt;
  auto a = fileAnswers.front();
  fileAnswers.pop_front();
  return a;
}

}  // namespace TestSupport
