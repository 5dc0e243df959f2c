// FileChoice: the file dialog with a default extension and an overwrite question, and the report of
// a file that cannot be opened.
#include "gui/core/FileChoice.h"

#include <cstdlib>
#include <filesystem>

#include "gui/core/ActivityLog.h"
#include "platform/ErrorText.h"
#include "platform/TextFile.h"

namespace Gui {
namespace {

// Shared by the box text and the log line, so both carry the same words and the error number.
std::string FileOpenFailure(int error) {
  return "File could not be opened " + std::to_string(error);
}

std::string PathAndReason(int error, const std::string& path) {
  return path + ": " + Platform::ErrnoText(error);
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An unset, empty or relative HOME gives "/", so folder is never empty and back() is valid;
  // "/home/u" becomes "/home/u/".
  std::string folder = home != nullptr && home[0] == '/' ? home : "/";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::optional<std::string> ChooseFile(const std::string& title, FileDialogMode mode,
                                      const std::string& fileName, const std::string& extension,
                                      const std::string& filter) {
  // With an empty fileName the suggestion is the folder alone, ending in '/'.
  std::optional<std::string> chosen =
      Dialogs().FileDialog(title, mode, HomeFolder() + fileName, filter);
  // An empty answer counts as a cancel.
  if (!chosen || chosen->empty()) return std::nullopt;
  // Example: Save "log" with extension "txt" gives "log.txt". Open "log" keeps "log" when that
  // file exists. "log.old" is left as typed.
  std::filesystem::path path(*chosen);
  // An existing file is opened by the name typed, even without an extension.
  if (!path.has_extension() && !extension.empty() &&
      !(mode == FileDialogMode::Open && Platform::FileExists(path.string())))
    path += "." + extension;
  // The test uses the name after the extension was added, so typing "log" asks about "log.txt".
  if (mode == FileDialogMode::Save && Platform::FileExists(path.string())) {
    const BoxAnswer answer =
        Dialogs().MessageBox(path.string() + " already exists.\nDo you want to replace it?",
                             kBoxCaption, BoxButtons::YesNo, BoxIcon::Warning, BoxDefault::Second);
    // Any answer but Yes cancels, including the windowless No.
    if (answer != kAnswerYes) return std::nullopt;
  }
  return path.string();
}

std::string FileOpenErrorText(int error, const std::string& path) {
  return FileOpenFailure(error) + "\n" + PathAndReason(error, path);
}

void ReportFileOpenError(int error, const std::string& path) {
  LogActivity(FileOpenFailure(error) + ": " + PathAndReason(error, path));
  Dialogs().MessageBox(FileOpenErrorText(error, path), kBoxCaption, BoxButtons::Ok, BoxIcon::Error);
}

}  // namespace Gui
