// CRegConverter: old values in, one "settings" value out.
#include "service/RegConverter.h"

#include "Common/FormatText.h"
#include "service/ConnectionStore.h"

namespace LegacyParser {

// Each old value's name is bound to the setter that reads its text. "ProtocolSetttings" must keep
// this spelling to match the stored value's name.
CRegConverter::CRegConverter() {
  Register("ConnectionType", [this](std::string_view t) { return SetConnectionType(t); });
  Register("PortSettings", [this](std::string_view t) { return SetPortSettings(t); });
  Register("NetSettings", [this](std::string_view t) { return SetNetSettings(t); });
  Register("ProxySettings", [this](std::string_view t) { return SetProxySettings(t); });
  Register("ProtocolSetttings", [this](std::string_view t) { return SetProtocolSettings(t); });
  Register("SecuritySettings", [this](std::string_view t) { return SetSecuritySettings(t); });
  Register("SignLines", [this](std::string_view t) { return SetSignLines(t); });
}

Platform::Result CRegConverter::Convert(const std::string& name, Platform::CKeyStore& store,
                                        const std::string& keyPath) {
  // This runs first so that nothing parsed from an earlier key carries over into this conversion.
  Reset();
  // Any existing "settings" value stops the conversion before anything is read, even an empty one
  // or one of another type.
  if (store.GetValue(keyPath, "settings")) {
    return Platform::Result::Fail(
        "it has a \"settings\" value already (of another type, or empty), which is never "
        "overwritten");
  }
  bool found = false;
  for (const auto& [valueName, setter] : Pairs()) {
    const auto value = store.GetValue(keyPath, valueName);
    if (!value) continue;
    std::string text;
    // A multi_sz is joined with ':', so {"a","b","c"} becomes "a:b:c". A value of any other type
    // is skipped and does not count as found.
    if (value->type == Platform::CKeyStore::Type::Sz) {
      text = value->text;
    } else if (value->type == Platform::CKeyStore::Type::MultiSz) {
      for (size_t i = 0; i < value->texts.size(); ++i) {
        if (i > 0) text += ':';
        text += value->texts[i];
      }
    } else {
      continue;
    }
    // A setter's refusal returns at once. The store is written only at the end, so the key is left
    // unchanged.
    found = true;
    if (!setter(text)) {
      return Platform::Result::Fail(
          FormatText("its value \"%s\" could not be read", std::string_view(valueName)));
    }
  }
  if (!found) {
    return Platform::Result::Fail("it holds neither \"settings\" nor values of the older layout");
  }
  // Old values can be present while no connection kind was set. Without one, no message lines can
  // be built.
  if (!kind_) {
    return Platform::Result::Fail("its values of the older layout name no connection type");
  }
  // The connection's name comes from the caller, not from the key's values.
  settings_.name = name;
  const auto lines = CConnectionStore::MessageLines(*kind_, settings_);
  if (lines.empty()) return Platform::Result::Fail("its settings cannot be written as a message");
  // The lines are joined with line feeds into one string, so {"L1","L2"} becomes "L1\nL2". That
  // string is written as the only string of the multi_sz.
  std::string message;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) message += '\n';
    message += lines[i];
  }
  return store.SetMultiString(keyPath, "settings", {message});
}

}  // namespace LegacyParser
