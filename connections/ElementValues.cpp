// Reading and writing the values of the connection and status elements: numbers, flags, ports.
#include "connections/ElementValues.h"

#include <string>

namespace GUIConnections {

// Only an absent attribute gives nullopt; a present one always yields what LeadingNumber reads
// from its text.
std::optional<int32_t> NumberAttribute(pugi::xml_node node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) {
    return std::nullopt;
  }
  return LeadingNumber(a.value());
}

// The text is read as a 64-bit number, and any value other than 0 counts as on, so "2" and "-1"
// are on and "0" is off.
std::optional<bool> FlagAttribute(pugi::xml_node node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) {
    return std::nullopt;
  }
  return LeadingNumber64(a.value()) != 0;
}

Platform::Result PortAttribute(pugi::xml_node node, const char* name,
                               std::optional<uint16_t>& port) {
  // The port is cleared first, so an absent attribute or a refused value leaves it empty and never
  // keeps a value from an earlier call.
  port.reset();
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) {
    return Platform::Result::Ok();
  }
  const int64_t value = LeadingNumber64(a.value());
  // The range is checked on the 64-bit value before the cast, so "65537" fails here instead of
  // turning into port 1.
  if (value < 0 || value > 65535) {
    return Platform::Result::Fail(std::string("port out of range in <") + node.name() + "> " +
                                  name + "=\"" + a.value() + "\"");
  }
  port = static_cast<uint16_t>(value);
  return Platform::Result::Ok();
}

// The view points into the document's own text, so it is valid only while that document lives.
std::string_view SettingsText(pugi::xml_node settings) {
  const std::string_view text = settings.child_value();
  constexpr std::string_view kLayout = " \t\r\n";
  const size_t first = text.find_first_not_of(kLayout);
  // A text of layout only gives the empty view; otherwise "\n  9600,N,8,1\n" becomes "9600,N,8,1".
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kLayout) - first + 1);
}

void AddNumber(pugi::xml_node node, const char* name, int64_t value) {
  node.append_attribute(name).set_value(std::to_string(value).c_str());
}

void AddFlag(pugi::xml_node node, const char* name, bool value) {
  node.append_attribute(name).set_value(value ? "1" : "0");
}

void AddText(pugi::xml_node node, const char* name, std::string_view value) {
  node.append_attribute(name).set_value(std::string(value).c_str());
}

pugi::xml_node AddTextElement(pugi::xml_node parent, const char* name, std::string_view text) {
  pugi::xml_node e = parent.append_child(name);
  e.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
  return e;
}

// Element order: `type` first, then `access` with `write` before `read`.
void WriteRawProtocol(pugi::xml_node protocol, const CConnectionSettings& s) {
  AddTextElement(protocol, "type", "RAW");
  pugi::xml_node access = protocol.append_child("access");
  AddNumber(access, "write", s.writeAccess);
  AddNumber(access, "read", s.readAccess);
}

// When `access` is absent, each lookup finds no attribute, so both access modes keep their earlier
// values.
void ReadAccessModes(pugi::xml_node protocol, CConnectionSettings& s) {
  const pugi::xml_node access = protocol.child("access");
  if (auto v = NumberAttribute(access, "write")) s.writeAccess = *v;
  if (auto v = NumberAttribute(access, "read")) s.readAccess = *v;
}

pugi::xml_node AddHostElement(pugi::xml_node parent, std::string_view name, int64_t port) {
  pugi::xml_node e = parent.append_child("host");
  AddText(e, "name", name);
  AddNumber(e, "port", port);
  return e;
}

void WriteHosts(pugi::xml_node network, const std::vector<CHostEntry>& hosts) {
  for (const CHostEntry& host : hosts) {
    AddHostElement(network, host.name, host.port);
  }
}

// Hosts are appended to whatever the list already holds; it is not cleared first.
Platform::Result ReadHosts(pugi::xml_node network, std::vector<CHostEntry>& hosts) {
  for (pugi::xml_node h = network.child("host"); h; h = h.next_sibling("host")) {
    std::optional<uint16_t> port;
    // The first bad port stops the loop and returns its failure, but hosts read before it stay in
    // the list.
    if (Platform::Result r = PortAttribute(h, "port", port); !r.ok()) {
      return r;
    }
    // A missing name reads as "" and a missing port as 0.
    hosts.push_back(CHostEntry{h.attribute("name").value(), port.value_or(0)});
  }
  return Platform::Result::Ok();
}

}  // namespace GUIConnections
