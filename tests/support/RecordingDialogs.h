// A CDialogs for tests: records every question and answers from a script (then the windowless
// answer). Install it with Gui::InstallDialogs for the test's duration (ScopedDialogs does).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/Dialogs.h"

namespace TestSupport {

class RecordingDialogs : public Gui::CDialogs {
 public:
  struct Box {
    std::string text;
    std::string caption;
    Gui::BoxButtons buttons;
    Gui::BoxIcon icon;
    Gui::BoxDefault defaultButton;
  };
  struct File {
    std::string title;
    Gui::FileDialogMode mode;
    std::string path;
    std::string filter;
  };

  Gui::BoxAnswer MessageBox(const std::string& text, const std::string& caption, Gui::BoxButtons buttons,
                            Gui::BoxIcon icon, Gui::BoxDefault defaultButton = Gui::BoxDefault::First) override;
  std::optional<std::string> FileDialog(const std::string& title, Gui::FileDialogMode mode,
                                        const std::string& path, const std::string& filter) override;

  std::deque<Gui::BoxAnswer> answers;                  // taken one per message box
  std::deque<std::optional<std::string>> fileAnswers;  // taken one per file dialog
  std::vector<Box> boxes;
  std::vector<File> files;
};

// Installs the dialogs for its lifetime, then restores the windowless answers.
class ScopedDialogs {
 public:
  explicit ScopedDialogs(Gui::CDialogs& dialogs) { Gui::InstallDialogs(&dialogs); }
  ~ScopedDialogs() { Gui::InstallDialogs(nullptr); }
  ScopedDialogs(const ScopedDialogs&) = delete;
  ScopedDialogs& operator=(const ScopedDialogs&) = delete;
};

}  // namespace TestSupport
