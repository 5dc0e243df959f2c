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
// The longest file name the key store writes for a key.
constexpr size_t kMaxFileName = 255;

std::string KeyPath(const std::string& keyName) { return std::string(kConfigKey) + "\\" + keyName; }

bool IsNamedKey(std::string_view keyName) {
  return !keyName.empty() && keyName.front() == CConnectionStore::kNamedKeyMark;
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

CConnectionStore::CConnectionStore(std::shared_ptr<Platform::CKeyStore> store)
    : store_(std::move(store)) {}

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
  if (MessageLines(kind, settings).empty()) {
    return "Connection cannot be stored: its port, host, proxy, password or plug-in texts must not "
           "hold control characters";
  }
  return {};
}

std::vector<std::string> CConnectionStore::MessageLines(EConnectionType kind,
                                                        const CConnectionSettings& settings) {
  auto builder = Common::CCommandBuilder::Create("ADD");
  if (!GUIConnections::AddConnection(*builder, kind, settings)) return {};
  std::vector<std::string> lines;
  std::string_view text = Trim(builder->GetText());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Platform::Result CConnectionStore::Save(EConnectionType kind, const CConnectionSettings& settings) {
  if (const std::string refusal = Refusal(kind, settings); !refusal.empty()) {
    return Platform::Result::Fail(refusal, EINVAL);
  }
  const auto lines = MessageLines(kind, settings);
  const std::string keyName = KeyName(settings.name);
  const std::string key = KeyPath(keyName);
  if (IsNamedKey(keyName)) {
    const auto holder = store_->GetString(key, kNameValue);
    if (holder && *holder != settings.name) {
      return Platform::Result::Fail("its key is taken by connection " + *holder, EEXIST);
    }
  }
  if (auto r = store_->CreateKey(kConfigKey, Platform::CKeyStore::Privacy::Private); !r.ok()) return r;
  if (auto r = store_->CreateKey(key); !r.ok()) return r;
  // The name first: a named key killed before its settings is a leftover, removed at the next start.
  if (IsNamedKey(keyName)) {
    if (auto r = store_->SetString(key, kNameValue, settings.name); !r.ok()) return r;
  }
  return store_->SetMultiString(key, kSettingsValue, lines);
}

Platform::Result CConnectionStore::Delete(const std::string& name) {
  if (name.empty()) return Platform::Result::Ok();
  const std::string key = KeyPath(KeyName(name));
  if (!store_->KeyExists(key)) return Platform::Result::Ok();
  return store_->DeleteKey(key);
}

std::vector<std::string> CConnectionStore::Keys() {
  return store_->EnumKeys(kConfigKey).value_or(std::vector<std::string>{});
}

std::vector<std::string> CConnectionStore::ForeignKeys() { return store_->EnumForeignKeys(kConfigKey); }

std::vector<std::string> CConnectionStore::RemoveLeftovers() {
  std::vector<std::string> removed;
  store_->RemoveTemporaries(kConfigKey);
  for (const std::string& keyName : Keys()) {
    const std::string key = KeyPath(keyName);
    bool leftover = store_->KeyIsEmpty(key);
    if (!leftover && IsNamedKey(keyName)) {
      leftover = store_->ValueEntry(key, kNameValue) == Platform::CKeyStore::Entry::Missing ||
                 store_->ValueEntry(key, kSettingsValue) == Platform::CKeyStore::Entry::Missing;
    }
    if (leftover && store_->DeleteKey(key).ok()) removed.push_back(Platform::EncodeStoreName(keyName));
  }
  return removed;
}

CConnectionStore::SEntry CConnectionStore::Read(const std::string& keyName) {
  SEntry entry;
  const std::string key = KeyPath(keyName);
  if (store_->ValueEntry(key, kSettingsValue) == Platform::CKeyStore::Entry::Other) {
    entry.state = SEntry::EState::Foreign;
    return entry;
  }
  const auto lines = store_->GetMultiString(key, kSettingsValue);
  if (!lines || lines->empty()) return entry;
  std::string text;
  for (size_t i = 0; i < lines->size(); ++i) {
    if (i > 0) text += '\n';
    text += (*lines)[i];
  }
  entry.state = SEntry::EState::Broken;
  std::string name = keyName;
  if (IsNamedKey(keyName)) {
    // The name inside must be the one this key is made for, so no key can pose as another's.
    const auto held = store_->GetString(key, kNameValue);
    if (!held || KeyName(*held) != keyName || Platform::Utf8ToUtf16(*held).size() > kMaxKeyName) {
      return entry;
    }
    name = *held;
  }
  const auto parser = Common::CCommandParser::Parse(text);
  if (!parser || parser->GetType() != "ADD") return entry;
  const auto read = GUIConnections::ReadConnection(
      parser->GetCurrentNode().child("connection"), entry.settings);
  if (!read) return entry;
  entry.kind = *read.kind;
  entry.settings.name = name;
  entry.state = SEntry::EState::Ok;
  return entry;
}

Platform::Result CConnectionStore::ConvertOldValues(const std::string& keyName) {
  LegacyParser::CRegConverter converter;
  return converter.Convert(keyName, *store_, KeyPath(keyName));
}
