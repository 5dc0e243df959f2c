// Backup and restore of the connection configuration.
#include "gui/core/ConfigBackup.h"

#include <sstream>

#include <pugixml.hpp>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "Common/RunTimeException.h"
#include "connections/ConnectionElement.h"
#include "gui/core/ActivityLog.h"
#include "gui/core/ConnManager.h"
#include "gui/core/Dialogs.h"
#include "gui/core/FileChoice.h"
#include "platform/FileTail.h"
#include "platform/TextFile.h"

namespace Gui {
namespace {

constexpr const char* kBackupName = "pvx_config";
constexpr const char* kBackupExtension = "xml";
constexpr const char* kBackupFilter = "PVX configurastion(*.xml)|*.xml|All Files (*.*)|*.*||";
constexpr const char* kRestoreWarning =
    "Warning: importing the configuration will remove all existing connections. Do you want to "
    "proceed? ";
// A restore summary lists at most this many failures and then "...".
constexpr size_t kMaxListedFailures = 10;

void ShowError(const std::string& text) {
  Dialogs().MessageBox(text, kBoxCaption, BoxButtons::Ok, BoxIcon::Error);
}

// Opens the link when it is down; false when the service cannot be reached.
bool LinkUp(CConnManager& manager) { return manager.IsLinkUp() || manager.ConnectPipe(); }

// The service's connections now; nullopt when they could not be fetched.
std::optional<BackupList> FetchList(CConnManager& manager) {
  if (!LinkUp(manager)) return std::nullopt;
  try {
    BackupList list = manager.RequestList("GETLIST");
    // If the link dropped during the request, the list is discarded and nullopt returned.
    if (!manager.IsLinkUp()) return std::nullopt;
    return list;
  } catch (const CRunTimeException&) {
    return std::nullopt;
  }
}

std::string FailureText(const CRunTimeException& error) {
  return error.wideMessage.empty() ? std::string(error.what()) : error.wideMessage;
}

}  // namespace

// Each connection becomes one ADD command's text followed by a blank line. One connection that
// cannot be encoded fails the whole backup, so no partial file is written. An empty list gives an
// empty string, not nullopt.
std::optional<std::string> EncodeBackup(const BackupList& connections) {
  std::string text;
  for (const auto& [kind, settings] : connections) {
    auto builder = Common::CCommandBuilder::Create("ADD");
    if (!GUIConnections::AddConnection(*builder, kind, settings)) return std::nullopt;
    text += builder->GetText();
    text += "\n\n";
  }
  return text;
}

bool IsAddConnectionCommand(const Common::CCommandParser& parser, EConnectionType& kind,
                            CConnectionSettings& settings) {
  if (parser.GetType() != "ADD") return false;
  const pugi::xml_node connection = parser.GetCurrentNode().child("connection");
  if (!connection) return false;
  const GUIConnections::SConnectionRead read = GUIConnections::ReadConnection(connection, settings);
  if (!read) return false;
  kind = *read.kind;
  return true;
}

ImportPlan PlanImport(std::string_view text) {
  ImportPlan plan;
  // Only the text before the first NUL counts. Whitespace alone is well-formed with no
  // connections, which the restore reports as nothing to restore.
  text = text.substr(0, text.find('\0'));
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    plan.wellFormed = true;
    return plan;
  }
  // A document too large for the command parser, or not XML, leaves wellFormed false.
  if (text.size() > Common::CCommandParser::kMaxDocument) return plan;
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size())) return plan;
  plan.wellFormed = true;
  for (pugi::xml_node element = document.first_child(); element; element = element.next_sibling()) {
    // Non-element nodes are passed over without counting as skipped; elements other than "proto"
    // are counted.
    if (element.type() != pugi::node_element) continue;
    if (std::string_view(element.name()) != "proto") {
      ++plan.skipped;
      continue;
    }
    std::ostringstream printed;
    // Each element is printed back to text so that it goes through the same command parser and the
    // same ADD check.
    element.print(printed, "\t");
    const auto parser = Common::CCommandParser::Parse(printed.str());
    EConnectionType kind{};
    CConnectionSettings settings;
    if (parser && IsAddConnectionCommand(*parser, kind, settings)) {
      plan.connections.emplace_back(kind, std::move(settings));
    } else {
      ++plan.skipped;
    }
  }
  return plan;
}

void BackupAllSettings(CConnManager& manager) {
  const std::optional<std::string> path =
      ChooseFile("Backup configuration", FileDialogMode::Save, std::string(kBackupName) + ".xml",
                 kBackupExtension, kBackupFilter);
  // The file is chosen before anything is fetched, and no file is written unless both the fetch
  // and the encoding succeed.
  if (!path) return;
  const std::optional<BackupList> list = FetchList(manager);
  if (!list) {
    ShowError("The connections could not be read from the service: nothing was saved.");
    return;
  }
  const std::optional<std::string> text = EncodeBackup(*list);
  if (!text) {
    ShowError("A connection could not be written: nothing was saved.");
    return;
  }
  // The messages hold the connections' passwords: the file is for its owner only.
  const Platform::Result written = Platform::WriteFileAtomic(*path, *text, 0600);
  if (!written.ok()) {
    ReportFileOpenError(written.error(), *path);
    return;
  }
  // As a restore confirms its count, a backup confirms what it wrote and where.
  const std::string summary = std::to_string(list->size()) +
                              (list->size() == 1 ? " connection was" : " connections were") +
                              " saved to the backup.\n" + *path;
  // The log gets only the summary's first line, with the path in parentheses: "1 connection was
  // saved to the backup. (path)".
  LogActivity(summary.substr(0, summary.find('\n')) + " (" + *path + ")");
  Dialogs().MessageBox(summary, kBoxCaption, BoxButtons::Ok, BoxIcon::Information);
}

void RestoreSettings(CConnManager& manager, const std::function<void()>& deleteAll) {
  if (Dialogs().MessageBox(kRestoreWarning, kBoxCaption, BoxButtons::YesNo, BoxIcon::Question,
                           BoxDefault::Second) != kAnswerYes)
    return;
  const std::optional<std::string> path =
      ChooseFile("Restore configuration", FileDialogMode::Open, std::string(kBackupName) + ".xml",
                 kBackupExtension, kBackupFilter);
  if (!path) return;
  // Reading one byte past the limit tells a file of exactly kMaxBackupBytes from a larger one. A
  // read that did not start at the beginning of the file also marks it as too large.
  const Platform::FileTailRead read = Platform::ReadFileTail(*path, kMaxBackupBytes + 1);
  if (!read.result.ok()) {
    ReportFileOpenError(read.result.error(), *path);
    return;
  }
  if (!read.fromStart || read.bytes.size() > kMaxBackupBytes) {
    ShowError("The file is too large to be a configuration backup: nothing was changed.\n" + *path);
    return;
  }
  // The whole file is checked before any connection is deleted, so a bad file leaves the service
  // unchanged.
  const ImportPlan plan = PlanImport(read.bytes);
  if (!plan.wellFormed) {
    ShowError("The file is not a configuration backup: nothing was changed.\n" + *path);
    return;
  }
  if (plan.connections.empty()) {
    ShowError("The file holds no connections to restore: nothing was changed.\n" + *path);
    return;
  }

  // Only now are the existing connections deleted, from a fresh list, and checked to be gone.
  bool deleted = false;
  if (LinkUp(manager)) {
    // A list that a concurrent change made stale is fetched again, a few times at most.
    for (int round = 0; round < 3 && !deleted; ++round) {
      try {
        manager.RefreshList();
        // A caller's deleteAll, when given, replaces the manager's own DeleteConnections.
        if (deleteAll)
          deleteAll();
        else
          manager.DeleteConnections();
        const std::optional<BackupList> left = FetchList(manager);
        if (!left) break;
        // Deletion counts only when a fresh list comes back empty; a failed fetch or an exception
        // ends the rounds with `deleted` still false.
        deleted = left->empty();
      } catch (const CRunTimeException&) {
        break;
      }
    }
  }
  if (!deleted) {
    ShowError("The existing connections could not be deleted: nothing was restored.");
    return;
  }

  size_t restored = 0;
  std::vector<std::string> failures;
  // Each connection is tried on its own, so a failure does not stop the ones after it.
  for (const auto& [kind, settings] : plan.connections) {
    std::string reason;
    try {
      const auto connection = CConnManager::CreateConnection(settings, settings.name, kind);
      // A null connection means the kind is not known, and false from AddConnection is reported as
      // an unreachable service.
      if (!connection) {
        reason = "unknown kind of connection";
      } else if (!manager.AddConnection(connection, true)) {
        reason = "the service could not be reached";
      }
    } catch (const CRunTimeException& error) {
      reason = FailureText(error);
    }
    if (reason.empty()) {
      ++restored;
      continue;
    }
    LogActivity("Restore: connection \"" + settings.name + "\" was not created: " + reason);
    failures.push_back(settings.name + ": " + reason);
  }

  // For 5 connections with 2 failures and 1 skipped entry: "3 of 5 connections were restored.",
  // then "1 entries of the file were skipped.", then one "name: reason" line per failure. The box
  // shows a warning icon when any connection failed.
  std::string summary = std::to_string(restored) + " of " +
                        std::to_string(plan.connections.size()) + " connections were restored.";
  if (plan.skipped > 0)
    summary += "\n" + std::to_string(plan.skipped) + " entries of the file were skipped.";
  for (size_t i = 0; i < failures.size() && i < kMaxListedFailures; ++i)
    summary += "\n" + failures[i];
  if (failures.size() > kMaxListedFailures) summary += "\n...";
  LogActivity(summary.substr(0, summary.find('\n')));
  Dialogs().MessageBox(summary, kBoxCaption, BoxButtons::Ok,
                       failures.empty() ? BoxIcon::Information : BoxIcon::Warning);
}

}  // namespace Gui
