// Reading and writing the values of the connection and status elements: numbers, flags, ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "connections/ConnectionSettings.h"
#include "platform/Result.h"

namespace GUIConnections {

// A decimal number read the usual way: leading blanks, a sign, digits up to the first other
// character; no digits give 0; values beyond 32 bits are clamped.
int32_t LeadingNumber(std::string_view text);
// The same in 64 bits.
int64_t LeadingNumber64(std::string_view text);

// The attribute as a number, or nothing when it is absent.
std::optional<int32_t> NumberAttribute(pugi::xml_node node, const char* name);
// The attribute as a flag (a number that is not 0), or nothing when it is absent.
std::optional<bool> FlagAttribute(pugi::xml_node node, const char* name);
// The attribute as a port: nothing when absent; a failure (naming the element) when the number is
// outside 0..65535 — a port is never truncated to 16 bits.
Platform::Result PortAttribute(pugi::xml_node node, const char* name, std::optional<uint16_t>& port);
// The same check for a port held in a wider field (host entries).
Platform::Result CheckPort(pugi::xml_node node, const char* name, int64_t value);

// The whole text must be a signed 64-bit decimal number (blanks around it allowed).
std::optional<int64_t> StrictNumber64(std::string_view text);

// Appends an attribute with a number or a flag ("1" or "0").
void AddNumber(pugi::xml_node node, const char* name, int64_t value);
void AddFlag(pugi::xml_node node, const char* name, bool value);
void AddText(pugi::xml_node node, const char* name, std::string_view value);
// Appends a child element holding one text.
pugi::xml_node AddTextElement(pugi::xml_node parent, const char* name, std::string_view text);

// Appends one `host` element (name, port) per entry.
void WriteHosts(pugi::xml_node network, const std::vector<CHostEntry>& hosts);
// Appends every `host` child of `network` to the list (absent name: "", absent port: 0); fails on a
// port outside 0..65535.
Platform::Result ReadHosts(pugi::xml_node network, std::vector<CHostEntry>& hosts);

// Compares ASCII letters without regard to case.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace GUIConnections
