// ConsoleTexts: what the console tool prints; the texts stand exactly as users' scripts may match them.
#pragma once

#include <string_view>

namespace CommandLine::Texts {

inline constexpr std::string_view kCommandListHead = "You can use any of the following commands: \n\t";
inline constexpr std::string_view kCommandListItem = " [%s]";
inline constexpr std::string_view kCommandListTail = "\n or use HELP [command] for more info";
// Before the command list when a word of the line is no command.
inline constexpr std::string_view kUnknownCommand = "pvx_serv: unknown command \"%s\"\n";

inline constexpr std::string_view kPipeBusy =
    "Could not connect to service named pipe. It may be occupied by GUI or service not running.\n";
// After kPipeBusy when this user may not open the control socket (0660: root, the service's user
// and the group "pvx" when the system has it).
inline constexpr std::string_view kPipeDenied =
    "Permission denied: %s is open to root, the service's user and the members of the group \"pvx\"; "
    "add this user to that group (usermod -aG pvx USER as root, then log in again), or run the "
    "command as root.\n";
inline constexpr std::string_view kPipeDeniedNoGroup =
    "Permission denied: %s is open to root and the service's user only, as the system has no group "
    "\"pvx\"; run the command as root, or make that group (groupadd pvx as root), restart the "
    "service and add this user to it.\n";
// The control socket is served by another program than the service; the reason names it.
inline constexpr std::string_view kNotTheService =
    "Refused to use the control socket: %s. Nothing was sent.\n";
inline constexpr std::string_view kNotSent = "Could not send the command to the service\n";
// The command went out whole, and its reply did not come: within the bound, or before the
// service closed the connection.
inline constexpr std::string_view kNoReply =
    "The command was sent, but the service's reply did not come within %d s: it may have been "
    "carried out.\n";
inline constexpr std::string_view kReplyCut =
    "The command was sent, but the service closed the connection before its reply came: it may "
    "have been carried out.\n";
// Written when Ctrl+C or another stop signal ends the tool, after what it printed so far.
inline constexpr std::string_view kStoppedWaiting =
    "\nStopped while waiting for the service's reply: the command was sent and may have been "
    "carried out.\n";
inline constexpr std::string_view kStoppedReading = "\nStopped while reading %s: nothing of it was sent.\n";
inline constexpr std::string_view kUnparsable = "Response from service could not be parsed\n";
inline constexpr std::string_view kServiceError = "Service returned the following error: %s \n";
inline constexpr std::string_view kServiceErrorNoText =
    "Service could not execute this command with such parameters.\n";
inline constexpr std::string_view kNoValidResponse = "No valid response from service.\n";
inline constexpr std::string_view kFileNotFound = "Specified file was not found.\n";
inline constexpr std::string_view kBadFormat = "XML file was not loaded. Bad format.\n";
inline constexpr std::string_view kNoConnectionType = "Type of connection was not specified in XML.\n";
// The line after kFileNotFound or kBadFormat that says which XML source of ADD or UPDATE (or which
// node of it) was refused, and why. How it names the source and the node:
inline constexpr std::string_view kSourceFile = "file \"%s\"";
inline constexpr std::string_view kSourceText = "/XML= text";
inline constexpr std::string_view kSourceTextOf = "/XML= text (argument %d)";
inline constexpr std::string_view kSourceNode = "%s, item %d of %d";
// The line itself: the source, then why.
inline constexpr std::string_view kSourceReason = "%s: %s\n";
// Why a source was refused.
inline constexpr std::string_view kNoSuchFile = "no such file";
inline constexpr std::string_view kIsDevice = "a device, not a file: it is not read";
inline constexpr std::string_view kIsSocket = "a socket, not a file: it is not read";
inline constexpr std::string_view kUnreadable =
    "cannot be read (a folder, no permission, or larger than 16 MiB)";
inline constexpr std::string_view kNotXmlText = "not XML: not UTF-8, or holds a character XML 1.0 forbids";
inline constexpr std::string_view kNotXml = "not XML: %s at offset %d";
inline constexpr std::string_view kNoXml = "holds no XML element";
// Why a node of a source was refused.
inline constexpr std::string_view kTextOutside =
    "text outside any element, where a message (<proto>) or a <connection> element belongs";
inline constexpr std::string_view kNotAMessage =
    "<%s> is neither an ADD message (<proto>) nor a <connection> element";
inline constexpr std::string_view kNoOperation = "the <proto> element holds no <operation>";
inline constexpr std::string_view kNotAdd = "the message is \"%s\", not ADD";
inline constexpr std::string_view kNoConnection = "<%s> holds no <connection> element";
inline constexpr std::string_view kSeveralConnections =
    "<%s> holds %d <connection> elements; a message carries one connection";
inline constexpr std::string_view kNotOneConnection =
    "holds %d items; UPDATE reads one connection (a message or a <connection> element)";
// A command stopped by a failure that has no line of its own.
inline constexpr std::string_view kCommandFailed = "Error: %s\n";
// A stopped ADD (the service refused a connection or did not answer): the line that names the
// connection, after the source and item (kSourceReason), and the one that says what was not sent.
inline constexpr std::string_view kNotCreated = "\"%s\" connection was not created";
inline constexpr std::string_view kMayBeCreated = "\"%s\" connection may have been created";
inline constexpr std::string_view kAddStopped = "ADD stops at a failure; not sent: %s\n";
inline constexpr std::string_view kNotSentItem = "from %s, %d item: %s";
inline constexpr std::string_view kNotSentItems = "from %s, %d items: %s";
inline constexpr std::string_view kQuotedName = "\"%s\"";
inline constexpr std::string_view kItemNumber = "item %d";
inline constexpr std::string_view kCreated = "\n\"%s\" connection was created successfully\n";
inline constexpr std::string_view kDeleted = "Connection was deleted successfully";
// DELETE's line for each name: kDeleted, then the name; for a name the service did not list, that too.
inline constexpr std::string_view kDeletedName = "Connection was deleted successfully: \"%s\"\n";
inline constexpr std::string_view kDeletedNotThere =
    "Connection was deleted successfully: \"%s\" (no connection of that name was there)\n";
inline constexpr std::string_view kUpdated = "Connection was updated successfully";

inline constexpr std::string_view kInstalled = "Service was installed successfully\n";
inline constexpr std::string_view kCannotInstall = "Error: Cannot install the service: %s\n";
inline constexpr std::string_view kPathMissing = "Specified file dosen't exist\n";
inline constexpr std::string_view kUninstalled = "Service was uninstalled successfully\n";
inline constexpr std::string_view kCannotUninstall = "Error: Cannot uninstall the service: %s\n";
inline constexpr std::string_view kEnabled = "Service is enabled\n";
inline constexpr std::string_view kCannotStart = "Error: Cannot start the service: %s\n";
inline constexpr std::string_view kCannotEnable = "Error: Cannot enable the service: %s\n";
inline constexpr std::string_view kDisabled = "Service is disabled\n";
inline constexpr std::string_view kCannotDisable = "Error: Service cannot be disabled: %s\n";

inline constexpr std::string_view kHelpHelp =
    "The command HELP lists the commands, or prints the help of one.\nSyntax: PVX_SERVICE HELP "
    "[command]\n";
inline constexpr std::string_view kHelpAdd =
    "The command ADD adds the new connection with the parameters indicated in an XMLfile. The file "
    "format specification can be derived in user manual. The command executes only when the service "
    "is running.\n\nSyntax: PVX_SERVICE ADD <path to an XML file>\nSyntax: PVX_SERVICE ADD "
    "/XML=\"XML data\"";
inline constexpr std::string_view kHelpDelete =
    "The command DELETE removes the selected connection. The command executes only when the service "
    "is running.\nSyntax: PVX_SERVICE DELETE <connection name>";
inline constexpr std::string_view kHelpDisable =
    "The command DISABLE disables the Pontivar service\nSyntax: \n\t PVX_SERVICE DISABLE \n";
inline constexpr std::string_view kHelpEnable =
    "The command ENABLE enables the Pontivar service\nSyntax: \n\t PVX_SERVICE ENABLE \n";
inline constexpr std::string_view kHelpInstall =
    "The command INSTALL installs the Pontivar service\nSyntax: \n\t PVX_SERVICE INSTALL \n";
inline constexpr std::string_view kHelpUninstall =
    "The command UNINSTALL uninstalls the Pontivar service\nSyntax: \n\t PVX_SERVICE UNINSTALL \n";
inline constexpr std::string_view kHelpUpdate =
    "The command UPDATE modifies the current settings for the selected connection.\nSyntax: "
    "PVX_SERVICE UPDATE <connection name> <path to an XML file>\nSyntax: PVX_SERVICE UPDATE "
    "<connection name> /XML=\"XML tags\"\n";

}  // namespace CommandLine::Texts
