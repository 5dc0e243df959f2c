// Backup of every connection into one file, and restore from it (the toolbar's "Backup and
// restore" commands), with the file's codec and the restore's import plan.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connections/ConnectionSettings.h"

class CConnManager;
namespace Common {
class CCommandParser;
}

namespace Gui {

using BackupList = std::vector<std::pair<EConnectionType, CConnectionSettings>>;

// The backup file: for each connection, in order, the text of the ADD message that creates it
// followed by "\n\n"; no connections give an empty text. nullopt when a record holds text that a
// message cannot carry (nothing is written then).
std::optional<std::string> EncodeBackup(const BackupList& connections);

// True when the parsed message is an ADD whose `operation` holds a `connection` element that the
// connection reader accepts; kind and record (read into as they are) are filled.
bool IsAddConnectionCommand(const Common::CCommandParser& parser, EConnectionType& kind,
                            CConnectionSettings& settings);

// What a restore would do with a file's text (read up to its first NUL byte).
struct ImportPlan {
  // The text is XML (an empty or blank text counts as XML holding nothing).
  bool wellFormed = false;
  BackupList connections;    // the acceptable ADD messages, in file order
  size_t skipped = 0;        // top-level elements that are not acceptable ADD messages
};
ImportPlan PlanImport(std::string_view text);

// The largest backup file read back.
inline constexpr size_t kMaxBackupBytes = 16u << 20;

// Both run on the UI thread and ask through Gui::Dialogs(); failures are shown in message boxes.
// Backup: chooses the file, fetches the service's list, writes the file readable by its owner only.
void BackupAllSettings(CConnManager& manager);
// Restore: warns, chooses and reads the file and plans the import first; only when there is
// something to restore, deletes every connection with `deleteAll` (the main window's delete-all, so
// the pages, the saved mark and the history follow; the manager's own delete when empty) and checks
// that none is left, then adds each planned connection, going on past one that fails, and shows a
// summary.
void RestoreSettings(CConnManager& manager, const std::function<void()>& deleteAll = {});

}  // namespace Gui
