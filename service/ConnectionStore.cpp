// CConnectionStore: connections kept as ADD messages in the service key store.
#include "service/ConnectionStore.h"

#include <cerrno>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "Common/FormatText.h"
#include "connections/ConnectionName.h"
#include "platform/Utf.h"
#include "connections/ConnectionElement.h"
#include "service/RegConverter.h"

namespace {

constexpr std::string_view kConfigKey = "Config";
constexpr std::string_view kSettingsValue = "settings";
constexpr std::string_view kNameValue = "name";
// The mark of an old key while its connection is being renamed: the new name.
constexpr std::string_view kRenamedToValue = "renamed-to";
// The longest file name the key store writes for a key.
constexpr size_t kMaxFileName = 255;

// Key paths use a backslash as the separator, which is why a connection name holding one cannot be
// a key name by itself.
std::string KeyPath(const std::string& keyName) { return std::string(kConfigKey) + "\\" + keyName; }

bool IsNamedKey(std::string_view keyName) {
  return !keyName.empty() && keyName.front() == CConnectionStore::kNamedKeyMark;
}

// Trims only space, tab, CR and LF at both ends, and all-blank text gives an empty view; for text
// "  ADD " it returns "ADD".
std::string_view Trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

CConnectionStore::CConnectionStore(std::shared_ptr<Platform::CKeyStore> store,
                                   Platform::CKeyStore::StepHook renameStep)
    : store_(std::move(store)), renameStep_(std::move(renameStep)) {}

// A name is its own key name only when it is non-empty, holds no backslash, does not begin with
// kNamedKeyMark and has an encoded form at most kMaxFileName long; any other name, the empty one
// included, gets the mark followed by a SHA-1 name UUID.
std::string CConnectionStore::KeyName(const std::string& name) {
  const bool plain = !name.empty() && name.find('\\') == std::string::npos && !IsNamedKey(name) &&
                     Platform::EncodeStoreName(name).size() <= kMaxFileName;
  if (plain) return name;
  // A fixed namespace: the same name always gets the same key.
  static const boost::uuids::uuid kNamespace = {{0x6b, 0x1d, 0x52, 0x0e, 0x93, 0x4c, 0x4f, 0x0a, 0xa4,
                                                 0x51, 0x2f, 0x7c, 0x3e, 0x18, 0xc0, 0x95}};
  boost::uuids::name_generator_sha1 generate(kNamespace);
  return std::string(1, kNamedKeyMark) + boost::uuids::to_string(generate(name));
}

// Only the first character, the mark, goes through EncodeStoreName; the UUID text after it is kept
// as it is, and plain key names come back unchanged.
std::string CConnectionStore::ShownKeyName(const std::string& keyName) {
  if (!IsNamedKey(keyName)) return keyName;
  return Platform::EncodeStoreName(keyName.substr(0, 1)) + keyName.substr(1);
}

// Name faults are checked first, so an empty or too long name is reported as such even when its
// texts would also fail.
std::string CConnectionStore::Refusal(EConnectionType kind, const CConnectionSettings& settings) {
  switch (CheckConnectionName(settings.name)) {
    case ENameFault::Empty:
      return "A connection without a name cannot be stored";
    case ENameFault::TooLong:
      return FormatText("Connection name is too long: at most %d characters can be stored (characters "
                        "outside the Basic Multilingual Plane count twice)",
                        static_cast<int32_t>(kMaxKeyName));
    case ENameFault::ControlCharacter:
      return "Connection name must not hold control characters";
    case ENameFault::None:
      break;
  }
  // An empty line list means the ADD message could not be built, which is reported here as a text
  // holding control characters.
  if (MessageLines(kind, settings).empty()) {
    return "Connection cannot be stored: its port, host, proxy, password or plug-in texts must not "
           "hold control characters";
  }
  return {};
}

// Builds the ADD message and splits its trimmed text at each newline; blank lines inside are kept
// as empty strings, so joining the lines with newlines gives the trimmed text back.
std::vector<std::string> CConnectionStore::MessageLines(EConnectionType kind,
                                                        const CConnectionSettings& settings) {
  auto builder = Common::CCommandBuilder::Create("ADD");
  if (!GUIConnections::AddConnection(*builder, kind, settings)) return {};
  std::vector<std::string> lines;
  std::string_view text = Trim(builder->GetText());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // The last line has no newline after it; without this break, npos + 1 wraps to zero and the
    // loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The "name" value is written first and only for a named key; a plain key's name is its key name.
std::vector<std::pair<std::string, Platform::CKeyStore::Value>> CConnectionStore::KeyValues(
    const std::string& keyName, const CConnectionSettings& settings, const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, Platform::CKeyStore::Value>> values;
  if (IsNamedKey(keyName)) {
    Platform::CKeyStore::Value name;
    name.type = Platform::CKeyStore::Type::Sz;
    name.text = settings.name;
    values.emplace_back(kNameValue, std::move(name));
  }
  Platform::CKeyStore::Value message;
  message.type = Platform::CKeyStore::Type::MultiSz;
  message.texts = lines;
  values.emplace_back(kSettingsValue, std::move(message));
  return values;
}

// Plain keys, and named keys without a "name" value, pass; only a stored name that differs from
// the one being saved fails, meaning two names share one SHA-1 UUID.
Platform::Result CConnectionStore::CheckNamedKeyHolder(const std::string& keyName, const std::string& name) {
  if (!IsNamedKey(keyName)) return Platform::Result::Ok();
  const auto holder = store_->GetString(KeyPath(keyName), kNameValue);
  if (holder && *holder != name) {
    return Platform::Result::Fail("its key is taken by connection " + *holder, EEXIST);
  }
  return Platform::Result::Ok();
}

// Refuses first, then checks that the named key is not another name's, makes sure "Config" exists
// as a private key, then either creates the key with all its values at once or overwrites the
// values of the existing key.
Platform::Result CConnectionStore::Save(EConnectionType kind, const CConnectionSettings& settings) {
  if (const std::string refusal = Refusal(kind, settings); !refusal.empty()) {
    return Platform::Result::Fail(refusal, EINVAL);
  }
  const auto lines = MessageLines(kind, settings);
  const std::string keyName = KeyName(settings.name);
  const std::string key = KeyPath(keyName);
  if (auto r = CheckNamedKeyHolder(keyName, settings.name); !r.ok()) return r;
  if (auto r = store_->CreateKey(kConfigKey, Platform::CKeyStore::Privacy::Private); !r.ok()) return r;
  if (!store_->KeyExists(key)) return store_->CreateKeyWith(key, KeyValues(keyName, settings, lines));
  // A named key that lost its name (a store written before keys were made whole) gets it back.
  if (IsNamedKey(keyName)) {
    // The name is written before the settings, so a failure between them leaves the old settings
    // under the right name.
    if (auto r = store_->SetString(key, kNameValue, settings.name); !r.ok()) return r;
  }
  return store_->SetMultiString(key, kSettingsValue, lines);
}

Platform::Result CConnectionStore::Rename(const std::string& oldName, EConnectionType kind,
                                          const CConnectionSettings& settings) {
  const std::string oldKey = KeyPath(KeyName(oldName));
  // Renaming to the same name, or from a name with no stored key, is a plain Save with its own
  // checks.
  if (oldName == settings.name || !store_->KeyExists(oldKey)) return Save(kind, settings);
  if (const std::string refusal = Refusal(kind, settings); !refusal.empty()) {
    return Platform::Result::Fail(refusal, EINVAL);
  }
  // Wraps the optional hook so it can be passed to each store call and called without testing,
  // whether or not a hook was given.
  const auto step = [this] {
    if (renameStep_) renameStep_();
  };
  const std::string keyName = KeyName(settings.name);
  const std::string key = KeyPath(keyName);
  if (auto r = CheckNamedKeyHolder(keyName, settings.name); !r.ok()) return r;
  // A key of the new name that no listed connection holds (one that could not load) makes way
  // before the old key is marked, so that a new key found next to a mark is always this rename's.
  if (store_->KeyExists(key)) {
    if (auto r = store_->DeleteKey(key, step); !r.ok()) return r;
  }
  // The mark goes on before the new key is made: ResolveRenames treats a marked key whose new key
  // exists as a finished rename, and the reverse order could leave two unmarked keys after a kill.
  if (auto r = store_->SetString(oldKey, kRenamedToValue, settings.name); !r.ok()) return r;
  step();
  if (auto r = store_->CreateKeyWith(key, KeyValues(keyName, settings, MessageLines(kind, settings)), step);
      !r.ok()) {
    (void)store_->DeleteValue(oldKey, kRenamedToValue);  // a mark left is undone at the next start
    return r;
  }
  // Renamed. An old key that cannot go now is removed at the next start.
  (void)store_->DeleteKey(oldKey, step);
  return Platform::Result::Ok();
}

// An empty name returns Ok at once instead of deleting the hashed key that KeyName would give for
// it.
Platform::Result CConnectionStore::Delete(const std::string& name) {
  if (name.empty()) return Platform::Result::Ok();
  const std::string key = KeyPath(KeyName(name));
  if (!store_->KeyExists(key)) return Platform::Result::Ok();
  return store_->DeleteKey(key);
}

bool CConnectionStore::Stored(const std::string& name) {
  return !name.empty() && store_->KeyExists(KeyPath(KeyName(name)));
}

bool CConnectionStore::HasKey(const std::string& keyName) { return store_->KeyExists(KeyPath(keyName)); }

Platform::Result CConnectionStore::RemoveKey(const std::string& keyName) {
  return store_->DeleteKey(KeyPath(keyName));
}

std::vector<std::string> CConnectionStore::Keys() {
  // A failure of any kind to enumerate reads as no keys here; ListKeys keeps the reason.
  return store_->EnumKeys(kConfigKey).value_or(std::vector<std::string>{});
}

Platform::Result CConnectionStore::ListKeys(std::vector<std::string>& keys) {
  const Platform::Result listed = store_->ListKeys(kConfigKey, keys);
  // Only ENOENT, a missing "Config", becomes success with an empty list; every other failure is
  // passed on as the store gave it.
  if (listed.ok() || listed.error() != ENOENT) return listed;
  keys.clear();
  return Platform::Result::Ok();
}

std::vector<std::string> CConnectionStore::ForeignKeys() { return store_->EnumForeignKeys(kConfigKey); }

std::vector<std::string> CConnectionStore::RemoveLeftovers() {
  std::vector<std::string> removed;
  // Temporary files go first, so a key that held nothing but them is then found empty and removed
  // below.
  store_->RemoveTemporaries(kConfigKey);
  for (const std::string& keyName : Keys()) {
    const std::string key = KeyPath(keyName);
    bool leftover = store_->KeyIsEmpty(key);
    // A named key lacking either its name or its settings counts as left over, like an empty key.
    if (!leftover && IsNamedKey(keyName)) {
      leftover = store_->ValueEntry(key, kNameValue) == Platform::CKeyStore::Entry::Missing ||
                 store_->ValueEntry(key, kSettingsValue) == Platform::CKeyStore::Entry::Missing;
    }
    // A key whose deletion fails stays and is not listed; listed names are encoded the way they
    // appear on disk.
    if (leftover && store_->DeleteKey(key).ok()) removed.push_back(Platform::EncodeStoreName(keyName));
  }
  return removed;
}

std::vector<CConnectionStore::SResolvedRename> CConnectionStore::ResolveRenames() {
  std::vector<SResolvedRename> resolved;
  for (const std::string& keyName : Keys()) {
    const std::string key = KeyPath(keyName);
    auto newName = store_->GetString(key, kRenamedToValue);
    if (!newName) continue;
    SResolvedRename rename;
    rename.keyName = keyName;
    rename.newName = std::move(*newName);
    const std::string newKeyName = KeyName(rename.newName);
    // Completed only when the new name maps to a different key that exists; if both names give the
    // same key, deleting it would lose the only copy, so the mark is removed instead.
    rename.completed = newKeyName != keyName && store_->KeyExists(KeyPath(newKeyName));
    rename.result = rename.completed ? store_->DeleteKey(key) : store_->DeleteValue(key, kRenamedToValue);
    resolved.push_back(std::move(rename));
  }
  return resolved;
}

CConnectionStore::SEntry CConnectionStore::Read(const std::string& keyName) {
  SEntry entry;
  const std::string key = KeyPath(keyName);
  // Checked before any read of it, so a FIFO, device node or symlink named "settings" is not read
  // as a value.
  if (store_->ValueEntry(key, kSettingsValue) == Platform::CKeyStore::Entry::Other) {
    entry.state = SEntry::EState::Foreign;
    return entry;
  }
  const auto value = store_->GetValue(key, kSettingsValue);
  if (!value && store_->ValueEntry(key, kSettingsValue) == Platform::CKeyStore::Entry::Regular) {
    // Written by hand, most likely: said as it is, not taken for a key of the older layout.
    entry.state = SEntry::EState::Broken;
    entry.reason = "its \"settings\" file is not a value of the store: it must begin with the line "
                   "\"multi_sz\" and end each line of the message with a NUL";
    return entry;
  }
  const auto lines = value && value->type == Platform::CKeyStore::Type::MultiSz
                         ? std::optional<std::vector<std::string>>(value->texts)
                         : std::nullopt;
  // A value of another type, an unreadable value and an empty list all leave the state Missing.
  if (!lines || lines->empty()) return entry;
  std::string text;
  // The stored lines are joined with newlines to give back the message text that MessageLines
  // split.
  for (size_t i = 0; i < lines->size(); ++i) {
    if (i > 0) text += '\n';
    text += (*lines)[i];
  }
  entry.state = SEntry::EState::Broken;
  std::string name = keyName;
  if (IsNamedKey(keyName)) {
    // The name inside must be the one this key is made for, so no key can pose as another's.
    const auto held = store_->GetString(key, kNameValue);
    // The held name must map back to this very key and fit kMaxKeyName UTF-16 units, the limit
    // that Refusal applies when storing.
    if (!held || KeyName(*held) != keyName || Platform::Utf8ToUtf16(*held).size() > kMaxKeyName) {
      entry.reason = "the connection name it holds is missing, too long, or not the one its key is made for";
      return entry;
    }
    name = *held;
  }
  const auto parser = Common::CCommandParser::Parse(text);
  if (!parser) {
    entry.reason = "its settings are no control message: " + Common::CCommandParser::WhyNotParsed(text);
    return entry;
  }
  if (parser->GetType() != "ADD") {
    entry.reason = FormatText("its settings are a \"%s\" message, not ADD", std::string_view(parser->GetType()));
    return entry;
  }
  // Read as it was written: a value no port takes is mended where it is loaded, never refused here.
  const auto read = GUIConnections::ReadConnection(parser->GetCurrentNode().child("connection"),
                                                   entry.settings, GUIConnections::EReading::Stored);
  if (!read) {
    entry.reason = read.error;
    return entry;
  }
  entry.kind = *read.kind;
  // The name comes from the key, or from the checked "name" value, and replaces whatever the
  // message element gave.
  entry.settings.name = name;
  entry.state = SEntry::EState::Ok;
  return entry;
}

Platform::Result CConnectionStore::ConvertOldValues(const std::string& keyName) {
  LegacyParser::CRegConverter converter;
  return converter.Convert(keyName, *store_, KeyPath(keyName));
}
