// The process's dialogs and their windowless answers.
#include "gui/core/Dialogs.h"

#include <atomic>

namespace Gui {
namespace {

// Ignores the text, caption, icon and default button; only the buttons decide the answer.
class CWindowlessDialogs final : public CDialogs {
 public:
  BoxAnswer MessageBox(const std::string&, const std::string&, BoxButtons buttons, BoxIcon,
                       BoxDefault) override {
    return WindowlessAnswer(buttons);
  }
  std::optional<std::string> FileDialog(const std::string&, FileDialogMode, const std::string&,
                                        const std::string&) override {
    return std::nullopt;
  }
};

CWindowlessDialogs windowless;
// Atomic so that installing and fetching from different threads does not race on the pointer. It
// does not keep the object alive.
std::atomic<CDialogs*> installed{nullptr};

}  // namespace

BoxAnswer WindowlessAnswer(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::OkCancel:
    case BoxButtons::YesNoCancel:
      return kAnswerCancel;
    case BoxButtons::YesNo:
      return kAnswerNo;
    case BoxButtons::Ok:
      // Ok falls out to the return after the switch, as would any value outside the enumeration.
      break;
  }
  return kAnswerOk;
}

CDialogs& Dialogs() {
  CDialogs* d = installed.load();
  return d != nullptr ? *d : windowless;
}

void InstallDialogs(CDialogs* dialogs) { installed.store(dialogs); }

}  // namespace Gui
