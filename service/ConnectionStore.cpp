// CConnectionStore: connections kept as ADD messages in the service key store.
#include "service/ConnectionStore.h"

#include <cerrno>

#include "Common/CommandBuilder.h"
#include "Common/CommandParser.h"
#include "connections/ConnectionElement.h"
#include "service/RegConverter.h"

namespace {

constexpr std::string_view kConfigKey = "Config";
constexpr std::string_view kSettingsValue = "settings";

std::string KeyPath(const std::string& name) { return std::string(kConfigKey) + "\\" + name; }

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
  if (settings.name.empty()) return Platform::Result::Fail("connection without a name", EINVAL);
  const auto lines = MessageLines(kind, settings);
  if (lines.empty()) {
    return Platform::Result::Fail("connection " + settings.name + " cannot be written", EINVAL);
  }
  if (auto r = store_->CreateKey(kConfigKey, Platform::CKeyStore::Privacy::Private); !r.ok()) return r;
  const std::string key = KeyPath(settings.name);
  if (auto r = store_->CreateKey(key); !r.ok()) return r;
  return store_->SetMultiString(key, kSettingsValue, lines);
}

Platform::Result CConnectionStore::Delete(const std::string& name) {
  const std::string key = KeyPath(name);
  if (name.empty() || !store_->KeyExists(key)) return Platform::Result::Ok();
  return store_->DeleteKey(key);
}

std::vector<std::string> CConnectionStore::Keys() {
  return store_->EnumKeys(kConfigKey).value_or(std::vector<std::string>{});
}

CConnectionStore::SEntry CConnectionStore::Read(const std::string& name) {
  SEntry entry;
  const auto lines = store_->GetMultiString(KeyPath(name), kSettingsValue);
  if (!lines || lines->empty()) return entry;
  std::string text;
  for (size_t i = 0; i < lines->size(); ++i) {
    if (i > 0) text += '\n';
    text += (*lines)[i];
  }
  entry.state = SEntry::EState::Broken;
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

bool CConnectionStore::ConvertOldValues(const std::string& name) {
  LegacyParser::CRegConverter converter;
  return converter.Convert(name, *store_, KeyPath(name));
}
