// Common::COptions: a fixed set of named options (numbers or texts) with defaults, kept as the values
// of one key of a key store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Common/RefCounter.h"
#include "platform/KeyStore.h"
#include "platform/Result.h"

namespace Common {

// The subclass's constructor fixes the names and types (AddOption); loading, setting and saving
// never add an option or change its type. In the store a number is a dword value and a text an sz
// value named like the option. Store failures are never reported to readers: a missing key or
// value leaves the defaults. Any thread: mutex_ guards the current values and is held across the
// store calls that read or write them (the store's own lock is always taken inside it).
class COptions : public virtual CRefCounter {
 public:
  using Value = std::variant<int32_t, std::string>;

  // Texts longer than this many UTF-16 units are neither loaded nor accepted by SetString.
  static constexpr size_t kMaxTextUnits = 1024;

  COptions(std::shared_ptr<Platform::CKeyStore> store, std::string key);
  ~COptions() override;  // saves; failures are ignored

  // Reads every option from the store; a value that is missing, of another type or too long leaves
  // the option as it was.
  void Load();
  // Writes every option (creating the key); the first failure is returned, the rest still tried.
  Platform::Result Save();

  // The value when the option exists with that type.
  std::optional<int32_t> GetNumber(std::string_view name) const;
  std::optional<std::string> GetString(std::string_view name) const;

  // Replaces the value when the option exists with that type (and, for a text, is not too long),
  // and writes it to the store at once, so that a crash loses no change that was answered; a failed
  // write is logged and the new value stays in effect. False, with nothing changed, otherwise.
  bool SetNumber(std::string_view name, int32_t value);
  bool SetString(std::string_view name, std::string_view value);

 protected:
  // Declares an option with its default (also its current value). Constructors only.
  void AddOption(const std::string& name, Value defaultValue);

 private:
  bool Set(std::string_view name, Value value);
  Platform::Result Write(const std::string& name, const Value& value);

  const std::shared_ptr<Platform::CKeyStore> store_;
  const std::string key_;
  mutable std::mutex mutex_;
  std::map<std::string, Value, std::less<>> defaults_;  // set by constructors only
  std::map<std::string, Value, std::less<>> current_;   // guarded by mutex_
};

}  // namespace Common
