// Backup of every connection into one file, and restore from it (the toolbar's "Backup and
// restore" commands).
#pragma once

class CConnManager;

namespace Gui {

// Both run on the UI thread, ask through Gui::Dialogs() and report through LogActivity.
void BackupAllSettings(CConnManager& manager);
void RestoreSettings(CConnManager& manager);

}  // namespace Gui
