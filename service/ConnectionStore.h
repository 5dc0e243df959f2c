// CConnectionStore: the stored connections, one key per connection below "Config" of the service
// key store, each holding its ADD message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connections/ConnectionSettings.h"
#include "platform/KeyStore.h"
#include "platform/Result.h"

// Key "Config\<name>" holds the multi_sz value "settings": the lines of the connection's ADD
// message (white space trimmed at both ends). "Config" and its keys are private (0700/0600): the
// messages carry scrambled passwords. Names are compared exactly. Calls are serialised by the key
// store's own lock; any thread.
class CConnectionStore {
 public:
  // Key names longer than this many UTF-16 units are not loaded (they are skipped and logged).
  static constexpr size_t kMaxKeyName = 260;

  explicit CConnectionStore(std::shared_ptr<Platform::CKeyStore> store);

  // Writes the connection's key (creating it) under settings.name. Fails when the key cannot be
  // made or the value cannot be written; the key's earlier value then stays.
  Platform::Result Save(EConnectionType kind, const CConnectionSettings& settings);
  // Removes the key with everything below it; a missing key is not an error.
  Platform::Result Delete(const std::string& name);
  // A sorted snapshot of the key names (empty when there is no "Config").
  std::vector<std::string> Keys();

  // What a key holds.
  struct SEntry {
    enum class EState {
      Missing,  // no "settings" of type multi_sz, or it is empty
      Broken,   // not an ADD message with a readable connection element
      Ok,
    } state = EState::Missing;
    EConnectionType kind = EConnectionType::Server;
    CConnectionSettings settings;  // named after the key (Ok only)
  };
  SEntry Read(const std::string& name);

  // Writes "settings" for a key of the older per-value layout (LegacyParser::CRegConverter):
  // false when there was nothing to convert or the conversion failed; throws
  // std::invalid_argument for a protocol number that does not convert.
  bool ConvertOldValues(const std::string& name);

  // The message text stored for a connection (exposed for tests).
  static std::vector<std::string> MessageLines(EConnectionType kind, const CConnectionSettings& settings);

 private:
  const std::shared_ptr<Platform::CKeyStore> store_;
};
