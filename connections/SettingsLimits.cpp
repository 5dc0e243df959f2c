// SettingsLimits: one-line texts and the host count of a connection's settings.
#include "connections/SettingsLimits.h"

#include <string>
#include <utility>

namespace GUIConnections {

bool IsOneLineText(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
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

}  // namespace GUIConnections
