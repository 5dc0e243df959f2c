// SettingsLimits: what a connection's settings may hold before anything is made from them.
#pragma once

#include <cstddef>
#include <string_view>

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

}  // namespace GUIConnections
