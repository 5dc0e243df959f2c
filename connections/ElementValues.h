// Reading and writing the values of the connection and status elements: numbers, flags, ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "connections/ConnectionSettings.h"
#include "connections/TextValues.h"
#include "platform/Result.h"

namespace GUIConnections {

// The attribute as a number, or nothing when it is absent.
std::optional<int32_t> NumberAttribute(pugi::xml_node node, const char* name);
// The attribute as a flag (a number that is not 0), or nothing when it is absent.
std::optional<bool> FlagAttribute(pugi::xml_node node, const char* name);
// The attribute as a port: nothing when absent; a failure (naming the element) when the number is
// outside 0..65535 — a port is never truncated to 16 bits.
Platform::Result PortAttribute(pugi::xml_node node, const char* name, std::optional<uint16_t>& port);

// The text of a `settings` element (the COM settings text) without the white space around it,
// which is the layout of the file it came from.
std::string_view SettingsText(pugi::xml_node settings);

// Appends an attribute with a number or a flag ("1" or "0").
void AddNumber(pugi::xml_node node, const char* name, int64_t value);
void AddFlag(pugi::xml_node node, const char* name, bool value);
void AddText(pugi::xml_node node, const char* name, std::string_view value);
// Appends a child element holding one text.
pugi::xml_node AddTextElement(pugi::xml_node parent, const char* name, std::string_view text);

// The raw protocol's elements inside `protocol`: child element `type` with the text "RAW", then
// `access` with `write` and `read`.
void WriteRawProtocol(pugi::xml_node protocol, const CConnectionSettings& s);
// Reads `access` [`write`, `read`] of `protocol`, each when present.
void ReadAccessModes(pugi::xml_node protocol, CConnectionSettings& s);

// Appends a `host` element with `name` and `port`: a remote host of the network group, or the proxy.
pugi::xml_node AddHostElement(pugi::xml_node parent, std::string_view name, int64_t port);
// Appends one `host` element per entry.
void WriteHosts(pugi::xml_node network, const std::vector<CHostEntry>& hosts);
// Appends every `host` child of `network` to the list (absent name: "", absent port: 0); fails on a
// port outside 0..65535.
Platform::Result ReadHosts(pugi::xml_node network, std::vector<CHostEntry>& hosts);

}  // namespace GUIConnections
