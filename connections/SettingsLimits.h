// SettingsLimits: what a connection's settings may hold before anything is made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connections/ConnectionSettings.h"
#include "platform/Result.h"

namespace GUIConnections {

// The most remote hosts one connection may list. A client connection runs a socket and a connect
// thread per host, so the list bounds what one request can make the service hold; connections are
// typed by hand or loaded from a short IP list, and a real one never comes near this.
inline constexpr size_t kMaxHosts = 100;

// True when the text can stand on one line of the log or of a page: no C0 or C1 control character
// (tab, line feed, carriage return, NEL U+0085 included), no DEL, and neither U+2028 nor U+2029.
// Bytes that are not UTF-8 are left to the XML checks.
bool IsOneLineText(std::string_view text);

// Refuses a record whose one-line texts (name, COM port, host names, proxy host, user and
// password, authentication password) hold a line break or another control character, or that lists
// more than kMaxHosts hosts. The failure names the field; the offending text itself is never
// repeated in it. Any thread.
Platform::Result CheckSettingsTexts(const CConnectionSettings& settings);

// The shortest reconnect wait a client takes: a shorter one would have it connect to its hosts as
// fast as they refuse it.
inline constexpr int32_t kMinReconnectWait = 10;  // ms

// Refuses a record of that kind holding a value that runs as something else or never runs, naming
// the field, the value and the reason: an access mode outside 0..4; a client's reconnect wait below
// kMinReconnectWait; a delimiter (send mode 4) outside 0..255; a port name no port can have (empty,
// over 100 characters, or other than letters, digits and '_'); port 0 for a client's host, a UDP
// peer or the proxy. (A server's maxconnections below 1 is refused by the server itself.) Any
// thread.
Platform::Result CheckSettingsValues(EConnectionType kind, const CConnectionSettings& settings);

// A stored record of that kind made to run as it is listed. Each value CheckSettingsValues refuses
// that has a sound value to take is replaced (an access mode by 4, all; a reconnect wait by 5000 ms;
// a delimiter by its low byte, the byte it always split at; maxconnections by 25), and so is a COM
// settings value no port can take (a baud rate below 1 by 9600, data bits outside 5..8 by 8, parity
// and stop bits out of range by N and 1, as the settings text reads them). What has no value to
// take (a port name, a host's or proxy's port 0) is kept. One line per value, naming the field and
// what was done; empty when the record was sound.
std::vector<std::string> MendStoredSettings(EConnectionType kind, CConnectionSettings& settings);

}  // namespace GUIConnections
