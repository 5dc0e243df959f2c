// Backup and restore of the connection configuration.
#include "gui/ConfigBackup.h"

namespace Gui {

void BackupAllSettings(CConnManager&) {}

void RestoreSettings(CConnManager&) {}

}  // namespace Gui
