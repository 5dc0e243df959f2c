// CLegacyParser: reads the per-value texts that an older service kept for each connection into a
// settings record, one setter per old value.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connections/ConnectionSettings.h"

namespace LegacyParser {

// The old layout's password form: every UTF-16 unit of the password combined by exclusive-or with
// kLegacyPasswordMask, written as four hex digits per unit. Not protection, only the old format.
inline constexpr char16_t kLegacyPasswordMask = 0xA55A;
std::string ScrambleLegacyPassword(std::string_view password);
// Back to UTF-8; a text that is not whole groups of four hex digits gives the empty password.
std::string UnscrambleLegacyPassword(std::string_view stored);

// The record being built, the connection kind (none until "ConnectionType" is read) and the list
// of (value name, setter) pairs a subclass registers. Texts are split into tokens at ':' (and by
// some setters at further separators); empty tokens are skipped. A setter returns false when the
// key cannot be converted, as for a number that does not convert inside "NetSettings" or
// "ProtocolSetttings" (elsewhere such a token ends the reading and what was read stands). One
// thread at a time.
class CLegacyParser {
 public:
  using Setter = std::function<bool(std::string_view text)>;

  virtual ~CLegacyParser() = default;

  // Back to a default record and no kind.
  void Reset();
  const CConnectionSettings& Settings() const { return settings_; }
  std::optional<EConnectionType> Kind() const { return kind_; }

  // The value names with their setters, in reading order.
  const std::vector<std::pair<std::string, Setter>>& Pairs() const { return pairs_; }

  bool SetConnectionType(std::string_view text);
  bool SetPortSettings(std::string_view text);
  bool SetNetSettings(std::string_view text);
  bool SetProxySettings(std::string_view text);
  bool SetProtocolSettings(std::string_view text);
  bool SetSecuritySettings(std::string_view text);
  bool SetSignLines(std::string_view text);

 protected:
  void Register(std::string name, Setter setter);

  CConnectionSettings settings_;
  std::optional<EConnectionType> kind_;

 private:
  std::vector<std::pair<std::string, Setter>> pairs_;
};

}  // namespace LegacyParser
