// Common::COptions: named options kept in one key of a key store.
#include "Common/Options.h"

#include "Common/Log.h"
#include "platform/Utf.h"

namespace Common {

// The store is shared with its other holders; key_ names the key whose values hold the options (an
// empty key is passed through to the store as it is).
COptions::COptions(std::shared_ptr<Platform::CKeyStore> store, std::string key)
    : store_(std::move(store)), key_(std::move(key)) {}

COptions::~COptions() {
  // Save's failures come back as a Result and are dropped; the catch also swallows any exception,
  // because one leaving a destructor would end the program.
  try {
    Save();
  } catch (...) {
  }
}

void COptions::AddOption(const std::string& name, Value defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Declaring a name again replaces both its default and its current value; the default is copied
  // before the value is moved into current_.
  defaults_[name] = defaultValue;
  current_[name] = std::move(defaultValue);
}

void COptions::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With no key in the store, every option keeps its current value.
  if (!store_->KeyExists(key_)) return;
  for (auto& [name, value] : current_) {
    // The option's declared type picks the store call. A stored dword is reinterpreted as signed,
    // so 0xFFFFFFFF loads as -1.
    if (std::holds_alternative<int32_t>(value)) {
      if (auto number = store_->GetDword(key_, name)) value = static_cast<int32_t>(*number);
    } else if (auto text = store_->GetString(key_, name)) {
      // Length is counted in UTF-16 units, not bytes: 600 characters outside the BMP make 1200
      // units and are not loaded.
      if (Platform::Utf8ToUtf16(*text).size() <= kMaxTextUnits) value = std::move(*text);
    }
  }
}

Platform::Result COptions::Write(const std::string& name, const Value& value) {
  if (const auto* number = std::get_if<int32_t>(&value)) {
    return store_->SetDword(key_, name, static_cast<uint32_t>(*number));
  }
  return store_->SetString(key_, name, std::get<std::string>(value));
}

Platform::Result COptions::Save() {
  std::lock_guard<std::mutex> lock(mutex_);
  // When the key cannot be made, no value is written and that failure is returned.
  Platform::Result first = store_->CreateKey(key_);
  if (!first.ok()) return first;
  for (const auto& [name, value] : current_) {
    Platform::Result r = Write(name, value);
    // Only the first failure is kept; later options are still written.
    if (first.ok() && !r.ok()) first = r;
  }
  return first;
}

std::optional<int32_t> COptions::GetNumber(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = current_.find(name);
  if (it == current_.end() || !std::holds_alternative<int32_t>(it->second)) return std::nullopt;
  return std::get<int32_t>(it->second);
}

std::optional<std::string> COptions::GetString(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = current_.find(name);
  if (it == current_.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}

bool COptions::Set(std::string_view name, Value value) {
  Platform::Result saved;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = current_.find(name);
    // The variant index must match, so SetNumber on a text option returns false and changes
    // nothing.
    if (it == current_.end() || it->second.index() != value.index()) return false;
    it->second = value;
    // The write happens under mutex_, so two Sets of one name reach the store in the order they
    // changed current_.
    saved = store_->CreateKey(key_);
    if (saved.ok()) saved = Write(it->first, value);
  }
  // The log line is written after the lock is released; true is returned even when the write
  // failed.
  if (!saved.ok()) WriteLog(kLogEvents, "Option \"" + std::string(name) + "\" not saved: " + saved.message());
  return true;
}

bool COptions::SetNumber(std::string_view name, int32_t value) { return Set(name, value); }

bool COptions::SetString(std::string_view name, std::string_view value) {
  // The length is checked before Set, so an overlong text leaves both the value and the store
  // untouched.
  if (Platform::Utf8ToUtf16(value).size() > kMaxTextUnits) return false;
  return Set(name, std::string(value));
}

}  // namespace Common
