// The system's shared message texts: the vocabulary of log lines, console output and replies.
#pragma once

#include <string_view>

// Texts are used exactly as they stand (spelling included): peers, stored files and users' scripts
// may match them. "%s" and "%d" are FormatText directives. Each is a whole literal, so its data()
// ends with a NUL and serves where a C string is wanted.
namespace Texts {

// Error texts by exception code (ServiceErrorText).
inline constexpr std::string_view kConnectionIdNotUnique = "Connection ID is not unique";
// One "%s" directive, filled with a string; kConnectionNameExists and kComPortInUse-style texts
// around it take at most one string each.
inline constexpr std::string_view kConnectionIdNotFound = "Connection with ID %s was not found";
inline constexpr std::string_view kConnectionNameExists = "Connection with the name %s already exists";
inline constexpr std::string_view kComPortInUse = "Name of COM port is already in use";
inline constexpr std::string_view kComPortNotSpecified = "COM port was not specified";
inline constexpr std::string_view kCouldNotSendCommand = "Could not send a command to service";
inline constexpr std::string_view kServiceFailedCommand = "Service failed to execute the command";
inline constexpr std::string_view kLastError = "Last error";
inline constexpr std::string_view kUnknownError = "Unknown error";
// Three directives in order: string, string, integer. For example, "Could not send a command to
// service", "Last error" and 2 give "Could not send a command to service. Last error 2".
inline constexpr std::string_view kErrorWithLastError = "%s. %s %d";
// A string and then an integer: "Unknown error" with 7 gives "Unknown error 7".
inline constexpr std::string_view kUnknownErrorCode = "%s %d";
// The integer comes first and the string second, the reverse of kUnknownErrorCode, so arguments
// must be passed in that order.
inline constexpr std::string_view kAddFailed = "Error: %d. %s";

// Connection kinds and protocols.
inline constexpr std::string_view kServer = "SERVER";
// Kind and protocol words are upper case and carry no directives.
inline constexpr std::string_view kClient = "CLIENT";
inline constexpr std::string_view kUdp = "UDP";
inline constexpr std::string_view kRaw = "RAW";
inline constexpr std::string_view kTelnet = "TELNET";

// Connection states, flags and access modes.
inline constexpr std::string_view kDisconnected = "Disconnected";
// State words are capitalised and carry no directives.
inline constexpr std::string_view kConnected = "Connected";
inline constexpr std::string_view kListening = "Listening";
inline constexpr std::string_view kFull = "Full";
inline constexpr std::string_view kDisable = "Disable";
inline constexpr std::string_view kEnable = "Enable";
// Access mode words may contain a space ("Only first"), so a match must take the whole text.
inline constexpr std::string_view kAccessNone = "None";
inline constexpr std::string_view kAccessOnlyFirst = "Only first";
inline constexpr std::string_view kAccessAll = "All";

// Console output.
inline constexpr std::string_view kServiceEnabled = "Service is enabled\n";
// Console texts carry their own trailing line feed, because the console's print writes the bytes
// exactly as given. The "%s" takes the reason.
inline constexpr std::string_view kCannotEnableService = "Error: Cannot enable the service (%s)\n";
inline constexpr std::string_view kServiceDisabled = "Service is disabled\n";
inline constexpr std::string_view kCannotDisableService = "Error: Service cannot be disabled (%s)\n";
// The usage line has no directives and lists the four command words, each in brackets.
inline constexpr std::string_view kConsoleUsage = "pvx_service.exe [install] [uninstall] [enable] [disable]\n";

// Log texts of connections, ports and sockets.
inline constexpr std::string_view kNetworkClosing = "Error: network connection closing";
inline constexpr std::string_view kSocketReadWrite = "Error: reading/writing to socket";
// The "%s" takes the port name.
inline constexpr std::string_view kCannotOpenPort = "Error: cannot open/create port %s";
inline constexpr std::string_view kErrorOnRecv = "Error on recv";
// A host string, then an integer port, joined by a colon.
inline constexpr std::string_view kEstablishedWith = "Established connection with %s:%d";
inline constexpr std::string_view kPortOpened = "Port %s successfully opened";
inline constexpr std::string_view kPortCreated = "Port %s successfully created";
// The same host-then-port order as kEstablishedWith.
inline constexpr std::string_view kConnectionLostHostPort = "Connection with %s:%d lost";
inline constexpr std::string_view kListeningStarted = "Listening on TCP port %d started";
// The single "%d" takes the error number.
inline constexpr std::string_view kCannotListen = "Error: cannot start TCP port listening. Error: %d";
inline constexpr std::string_view kListeningStopped = "Stopped listening to TCP port %d";
inline constexpr std::string_view kComPortClosed = "COM port %s closed/deleted";
inline constexpr std::string_view kUnknownConnectionType = "Error: unable to determine connection type";
inline constexpr std::string_view kBadComParameters = "Error: incorrect COM port parameters";
inline constexpr std::string_view kBadNetworkSettings = "Error: incorrect network settings";
inline constexpr std::string_view kBadProtocolSettings = "Error: incorrect protocol settings";
inline constexpr std::string_view kBadProxySettings = "Error: incorrect proxy server settings";
inline constexpr std::string_view kBadSecurityParameters = "Error: incorrect security parameters";
// Adjacent literals are joined at compile time into one literal, so data() still ends with a NUL.
inline constexpr std::string_view kCannotInitialize =
    "Error: cannot initialize connection, please, see the reason above";
// Three strings, in order: the port, who opened it, and its settings.
inline constexpr std::string_view kPortOpenedBy = "Port %s was opened by %s with settings %s";
inline constexpr std::string_view kPortClosedByApplication = "Port %s was closed by the application";
inline constexpr std::string_view kPortWasOpened = "Port %s was opened";
inline constexpr std::string_view kCannotEncrypt =
    "Error: cannot enable traffic encryption (might be disabled on one of the ends)";
inline constexpr std::string_view kAuthenticationFailed = "Error: authentication failed";
inline constexpr std::string_view kCannotDecode =
    "Error: critical security failure, could not decode incoming data";
// The number follows " - " instead of "Error: ", unlike kCannotListen.
inline constexpr std::string_view kCannotBind = "Error: cannot start TCP port binding - %d";
inline constexpr std::string_view kPortUnplugged = "Error: Port %s is unplugged";
inline constexpr std::string_view kSecurityNotApplied =
    "Could not apply security settings. Client was disconnected.";
inline constexpr std::string_view kVirtualPortCreated = "Virtual port %s created";
// The "%s" comes before the colon and names the connection being broken.
inline constexpr std::string_view kInactivityBreak =
    "%s: Breaking connection because incativity timeout has reached";

// Log texts of the manager and the mirror requests.
inline constexpr std::string_view kMirrorSendFailed =
    "Tried to send connection mirror request, could not connect to remote host. Check PVX "
    "installation there or tune your firewall.";
// The single "%s" takes the remote host.
inline constexpr std::string_view kMirrorReceived =
    "Remote host %s has sent connection mirror request. New connection could be created already.";
// The escaped quotes put the connection's name inside double quotes, as in the three texts after
// it.
inline constexpr std::string_view kClientCreated = "\"%s\" client connection was created";
inline constexpr std::string_view kServerCreated = "\"%s\" server connection was created";
inline constexpr std::string_view kUdpCreated = "\"%s\" UDP connection was created";
inline constexpr std::string_view kConnectionDeleted = "\"%s\" connection was deleted";
// The "%d" takes the local TCP port. The two literals that follow form one text.
inline constexpr std::string_view kMirrorListenFailed =
    "Unable to start listening to local TCP port %d, please, make sure it is allowed in your "
    "firewall. Otherwise, creating mirror connections will not work.";

// The service's names.
inline constexpr std::string_view kServiceName = "pvx_service";
inline constexpr std::string_view kServiceDisplayName = "Vorantis Pontivar Service";
inline constexpr std::string_view kProductName = "Pontivar";

// Proxy kinds: the stored words, and the set the pages show (HTTPS in place of HTTP).
inline constexpr std::string_view kProxyNone = "NONE";
// Proxy words are stored upper case, with no directives.
inline constexpr std::string_view kProxySocks4 = "SOCKS4";
inline constexpr std::string_view kProxySocks5 = "SOCKS5";
inline constexpr std::string_view kProxyHttp = "HTTP";
inline constexpr std::string_view kProxyHttps = "HTTPS";

// The names of the control and log channels (sockets in the runtime folder).
inline constexpr std::string_view kControlPipeName = "PVX_PIPE6";
// No directives; it is used as the socket's name in the runtime folder.
inline constexpr std::string_view kLogPipeName = "PVX_PIPE_LOG";

}  // namespace Texts
