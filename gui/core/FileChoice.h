// FileChoice: asking the user for a file to save or open, the way the front end's commands do.
#pragma once

#include <optional>
#include <string>

#include "gui/core/Dialogs.h"

namespace Gui {

// Shows the file dialog in the user's home folder suggesting `fileName` (none when empty), offering
// the file types of `filter` ("Label|*.a|All files|*.*||"). A chosen name without an extension gets
// `.<extension>` (for Open, unless a file of that very name exists). For Save, an existing file is
// replaced only after the user says Yes to the overwrite question. nullopt when the user cancelled
// (either question). UI thread.
std::optional<std::string> ChooseFile(const std::string& title, FileDialogMode mode,
                                      const std::string& fileName, const std::string& extension,
                                      const std::string& filter);

// The home folder with a final '/' ("/" without HOME).
std::string HomeFolder();

// The text "File could not be opened %d\n" with the error number, followed by the file's name and
// the reason in words: "File could not be opened 2\n/home/u/log.txt: No such file or directory".
std::string FileOpenErrorText(int error, const std::string& path);
// Shows FileOpenErrorText in an error box, and writes it to the activity log as one line ("File
// could not be opened 2: /home/u/log.txt: No such file or directory"). UI thread.
void ReportFileOpenError(int error, const std::string& path);

}  // namespace Gui
