// SettingsLimits: one-line texts and the host count of a connection's settings.
#include "connections/SettingsLimits.h"

#include <functional>
#include <string>
#include <utility>

#include "platform/Outgoing.h"
#include "platform/SerialDevice.h"

namespace GUIConnections {

// Walks the bytes once, testing each byte and up to two after it, so a multi-byte character is
// refused at its lead byte, while its trailing bytes (0x80..0xBF) pass every test. An empty text
// passes.
bool IsOneLineText(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Below 0x20 takes in tab, line feed and carriage return, and 0x7F is DEL. A byte of 0x80 or
    // above passes here and is judged only as the lead of a pair or triple below.
    if (c < 0x20 || c == 0x7F) return false;
    // Past the end this is 0, so a lone 0xC2 or 0xE2 at the end matches no pair.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // U+0080..U+009F are 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
    // U+2028 and U+2029 are 0xE2 0x80 0xA8 and 0xE2 0x80 0xA9.
    if (c == 0xE2 && next == 0x80 && i + 2 < text.size()) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (last == 0xA8 || last == 0xA9) return false;
    }
  }
  return true;
}

// The fields are checked in the table's order, and only the first failing one is named. For
// example, a name and a proxy host that both hold a tab report the connection name alone.
Platform::Result CheckSettingsTexts(const CConnectionSettings& s) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"connection name", &s.name},         {"COM port name", &s.comPort},
      {"proxy host", &s.proxyHost},         {"proxy user", &s.proxyUser},
      {"proxy password", &s.proxyPassword}, {"authentication password", &s.authPassword},
  };
  for (const auto& [field, text] : fields) {
    if (!IsOneLineText(*text)) {
      return Platform::Result::Fail(std::string("The ") + field +
                                    " must not contain line breaks or other control characters");
    }
  }
  // The count is checked before the host names, so a list over kMaxHosts fails on its size even
  // when one of its names would also fail.
  if (s.hosts.size() > kMaxHosts) {
    return Platform::Result::Fail("A connection may list at most " + std::to_string(kMaxHosts) +
                                  " remote hosts");
  }
  for (const CHostEntry& host : s.hosts) {
    if (!IsOneLineText(host.name)) {
      return Platform::Result::Fail(
          "The remote host name must not contain line breaks or other control characters");
    }
  }
  return Platform::Result::Ok();
}

namespace {

// The highest access mode, 4 (all). kDelimiterMode below is a send-mode number and has nothing to
// do with this one.
constexpr int32_t kMostAccessMode = 4;
constexpr int32_t kDelimiterMode = 4;
constexpr size_t kMostPortNameLength = 100;

// One value of a record that may be out of range: its field, why it is refused, and the value a
// stored record takes in its place (none when it has none to take).
struct SValueFault {
  std::string field;
  std::string reason;
  // Empty when the value has nothing to take. MendStoredSettings then keeps the value and logs
  // that it cannot run.
  std::function<void(CConnectionSettings&)> mend;
  std::string replacement;  // what mend puts in its place, as the log shows it
  bool refusedElsewhere = false;  // the engine refuses it with a text of its own; only mended here
};

// Returns the reason, or an empty string for a sound name, and the caller tests for emptiness. A
// shown name is cut to 32 or 64 characters plus "...", which keeps the message bounded.
std::string PortNameFault(const CConnectionSettings& s) {
  if (s.comPort.empty()) return "is empty";
  // The length limit is tested here only for a virtual port. For any other name, IsValidPortName
  // alone decides.
  if (s.isVirtual && s.comPort.size() > kMostPortNameLength) {
    return "\"" + s.comPort.substr(0, 32) + "...\" is longer than " + std::to_string(kMostPortNameLength) +
           " characters";
  }
  if (!Platform::IsValidPortName(s.comPort)) {
    const std::string shown = s.comPort.size() > 64 ? s.comPort.substr(0, 64) + "..." : s.comPort;
    return "\"" + shown + "\" can never be opened: a port name holds letters, digits and '_' only, at most " +
           std::to_string(kMostPortNameLength) + " of them";
  }
  return {};
}

// Every value of the record that is out of range, in the order of the record's groups.
std::vector<SValueFault> ValueFaults(EConnectionType kind, const CConnectionSettings& s) {
  // Every fault is gathered from the record as it stands. The mend closures only run later, on the
  // record that MendStoredSettings passes in.
  std::vector<SValueFault> faults;
  if (std::string fault = PortNameFault(s); !fault.empty()) {
    faults.push_back({"COM port name", std::move(fault), {}, {}});
  }
  if (s.baudRate < 1) {
    faults.push_back({"baud rate", std::to_string(s.baudRate) + " is below 1",
                      [](CConnectionSettings& r) { r.baudRate = 9600; }, "9600"});
  }
  if (s.dataBits < 5 || s.dataBits > 8) {
    faults.push_back({"data bits", std::to_string(s.dataBits) + " are none of 5, 6, 7, 8",
                      [](CConnectionSettings& r) { r.dataBits = 8; }, "8"});
  }
  if (s.parity < 0 || s.parity > 4) {
    faults.push_back({"parity", std::to_string(s.parity) + " is none of 0..4",
                      [](CConnectionSettings& r) { r.parity = 0; }, "N"});
  }
  if (s.stopBits < 0 || s.stopBits > 2) {
    faults.push_back({"stop bits", std::to_string(s.stopBits) + " are none of 0..2",
                      [](CConnectionSettings& r) { r.stopBits = 0; }, "1"});
  }
  for (size_t i = 0; i < s.sendModes.size(); ++i) {
    const CSendMode& m = s.sendModes[i];
    // Only the delimiter mode reads param as a byte code, so params of other modes are not
    // checked.
    if (m.mode == kDelimiterMode && (m.param < 0 || m.param > 255)) {
      // The mend keeps the low byte, so 300 becomes 44 (300 - 256) and -1 becomes 255. The
      // replacement text is worked out from the old value before the mend runs. The closure holds
      // index i, which stays right only while sendModes is not resized in between.
      faults.push_back({"send mode 4 (delimiter) param",
                        std::to_string(m.param) + " is no byte code (0..255)",
                        [i](CConnectionSettings& r) { r.sendModes[i].param &= 0xFF; },
                        std::to_string(m.param & 0xFF) + ", the byte it split at"});
    }
  }
  // Pointers to members let both access modes share one check, and each mend closure captures
  // which member it sets.
  const std::pair<const char*, int32_t CConnectionSettings::*> modes[] = {
      {"read access mode", &CConnectionSettings::readAccess},
      {"write access mode", &CConnectionSettings::writeAccess}};
  for (const auto& [field, member] : modes) {
    const int32_t mode = s.*member;
    if (mode < 0 || mode > kMostAccessMode) {
      faults.push_back({field, std::to_string(mode) + " is none of 0 (none), 1 (first), 2 (last), "
                                                      "3 (last active), 4 (all)",
                        [m = member](CConnectionSettings& r) { r.*m = kMostAccessMode; }, "4 (all)"});
    }
  }
  if (kind == EConnectionType::Client && s.reconnectTimeout < kMinReconnectWait) {
    faults.push_back({"reconnect timeout",
                      std::to_string(s.reconnectTimeout) + " ms is below " +
                          std::to_string(kMinReconnectWait) + " ms",
                      [](CConnectionSettings& r) { r.reconnectTimeout = 5000; }, "5000 ms"});
  }
  // Marked refusedElsewhere, so CheckSettingsValues lets it pass while MendStoredSettings still
  // sets 25.
  if (kind == EConnectionType::Server && s.maxConnections < 1) {
    faults.push_back({"maxconnections", std::to_string(s.maxConnections) + " is below 1",
                      [](CConnectionSettings& r) { r.maxConnections = 25; }, "25", true});
  }
  // A host port of 0 counts only for client and UDP records. It has no mend, so MendStoredSettings
  // keeps it.
  if (kind != EConnectionType::Server) {
    for (const CHostEntry& host : s.hosts) {
      if (host.port == 0) {
        faults.push_back({kind == EConnectionType::Udp ? "UDP peer port" : "remote host port",
                          "0 for host \"" + host.name.substr(0, 64) + "\" is no port to send to", {}, {}});
      }
    }
  }
  if (kind == EConnectionType::Client && s.useProxy && s.proxyPort == 0) {
    faults.push_back({"proxy port", "0 is no port to connect to", {}, {}});
  }
  if (kind == EConnectionType::Client && s.useProxy && s.proxyType == EProxyType::Socks4) {
    // A SOCKS4 request has room for an IPv4 address only (and a 4a name is resolved by the proxy,
    // which could not say which IPv6 address it reached either).
    for (const CHostEntry& host : s.hosts) {
      // Names and IPv4 addresses pass. Each IPv6 host adds a fault of its own.
      if (!Platform::ParseIpv6(host.name)) continue;
      faults.push_back({"remote host", "\"" + host.name.substr(0, 64) +
                                           "\" is an IPv6 address, which a SOCKS4 proxy cannot carry; "
                                           "use SOCKS5 or HTTP, or no proxy",
                        {}, {}});
    }
  }
  return faults;
}

}  // namespace

Platform::Result CheckSettingsValues(EConnectionType kind, const CConnectionSettings& settings) {
  // Returns the first fault, in ValueFaults order, that is not refusedElsewhere. For example, a
  // server record whose only fault is maxconnections 0 passes.
  for (const SValueFault& fault : ValueFaults(kind, settings)) {
    if (!fault.refusedElsewhere) return Platform::Result::Fail("The " + fault.field + " " + fault.reason);
  }
  return Platform::Result::Ok();
}

// Faults are listed from the record before any mend, then mended in that order with one log line
// each. A fault without a mend leaves its value and is logged as kept.
std::vector<std::string> MendStoredSettings(EConnectionType kind, CConnectionSettings& settings) {
  std::vector<std::string> lines;
  for (const SValueFault& fault : ValueFaults(kind, settings)) {
    if (fault.mend) {
      fault.mend(settings);
      lines.push_back("the " + fault.field + " " + fault.reason + ": " + fault.replacement + " is used");
    } else {
      lines.push_back("the " + fault.field + " " + fault.reason + ": kept, it cannot run until changed");
    }
  }
  return lines;
}

}  // namespace GUIConnections
