// Verification: the checks an editor runs on a connection record before it goes to the service;
// each either returns or throws CVerifyException with the text the user is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "connections/ConnectionSettings.h"
#include "gui/core/ConnTable.h"

class CConnManager;

namespace Verification {

// The part of the record a failed check is about, so that a page can point at its field.
enum class ESubject {
  None,
  Name,
  ComPort,
  Hosts,     // the host list as a whole
  HostName,  // `index`: the host entry
  HostPort,  // `index`: the host entry
  BreakTimeout,
  MaxConnections,
  Password,
  SendMode,  // `index`: the entry of sendModes
};

// A failed check: `message` is the user text (what() gives the same text); `subject` and `index`
// say what it is about; `field` is the id of the page's field at fault, when the page set it.
class CVerifyException : public std::exception {
 public:
  explicit CVerifyException(std::string text, ESubject about = ESubject::None, size_t at = 0)
      : message(std::move(text)), subject(about), index(at) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
  ESubject subject;
  size_t index;
  std::string field;
};

inline constexpr const char* kNameEmpty = "You should name your connection first";
inline constexpr const char* kNameTaken = "Connection with this name already exists";
inline constexpr const char* kNameSymbols =
    "\"Connection name\" must not contain \"!\", \"#\" symbols";
inline constexpr const char* kNameTooLong =
    "\"Connection name\" must not be longer than 260 characters (an emoji counts as two)";
inline constexpr const char* kNameControl =
    "\"Connection name\" must not contain control characters";
inline constexpr const char* kPortInUse = "Port %s [%s] is already in use";
inline constexpr const char* kPortEmpty = "Please specify COM port name at first";
inline constexpr const char* kPortSymbols =
    "Port name must contain the following symbols: a-z, A-Z, 1-9, _";
inline constexpr const char* kHostsEmpty = "\"Remote host name/port\" field cannot be empty";
// The page's own text for a virtual port named like a real serial port of the machine, which
// would leave the device unused.
inline constexpr const char* kVirtualOverReal =
    "Port %s is a real serial port of this machine: it cannot be created as a virtual port";
// The page's own text for a host list longer than the service takes (GUIConnections::kMaxHosts).
inline constexpr const char* kTooManyHosts =
    "\"Remote host name/port\" list may hold at most 100 hosts";
inline constexpr const char* kNetworkPort = "Value of TCP/IP ports should be between 1 and 65535";
inline constexpr const char* kBreakTimeout =
    "Timeout of breaking connection must be between 1 and 999 msec";
inline constexpr const char* kMaxConnections =
    "Allowed maximum of connections must be between 1 and 1024";
inline constexpr const char* kPassword =
    "Please enter your password or make sure \"Password required by server\" checkbox isn't ticked";
inline constexpr const char* kCharCode = "Char code for packet transmission was not specified";
inline constexpr const char* kSendParameter = "Parameter for packet transmission is unspecified";

// Name (not empty; not taken unless it is the old name of the edited connection; no '!' or '#';
// one the service can keep: at most 260 UTF-16 units, no control characters),
// COM port (not in use by another connection of the record's kind nor by both kinds; not empty;
// a plain name). `oldName` is the bound connection's name, none for a new page; `edited` is left
// out of the port users. Lookups take the manager's lock.
void CheckConnection(const CConnectionSettings& record, const std::optional<std::string>& oldName,
                     bool editing, const Gui::ConnectionPtr& edited, const CConnManager& manager);
// At least one host; every host port 1..65535 (names are not examined).
void CheckRemoteHosts(const CConnectionSettings& record);
// Every host has a name (the client's: a host without one can never be reached); the empty-host
// text otherwise.
void CheckHostNames(const CConnectionSettings& record);
// A virtual port is never made on the name of one of the machine's real serial ports (as the
// manager's last scan found them), unless `edited` already is that virtual port.
void CheckVirtualPort(const CConnectionSettings& record, const Gui::ConnectionPtr& edited,
                      const CConnManager& manager);
// An enabled inactivity break needs a time other than 0.
void CheckBreakTimeout(const CConnectionSettings& record);
// 1..1024 clients.
void CheckMaxConnections(const CConnectionSettings& record);
// A required password must not be empty.
void CheckPassword(const CConnectionSettings& record);
// ASCII letters, digits and '_' only; the empty name passes.
void CheckPortName(std::string_view name);
// Per send mode: mode 4 with parameter -1, then any negative parameter.
void CheckSendModes(const CConnectionSettings& record);
// A network port typed as a number: 1..65535, else the port text.
uint16_t CheckNetworkPort(int64_t port);
// A listening port typed as text: decimal digits only. A sign, 0 or a number above 65535 gives the
// port text; an empty text or one with any other character throws boost::bad_lexical_cast.
uint16_t ParseNetworkPort(std::string_view text);

}  // namespace Verification
