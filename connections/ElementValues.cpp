// Reading and writing the values of the connection and status elements: numbers, flags, ports.
#include "connections/ElementValues.h"

#include <limits>
#include <string>

namespace GUIConnections {
namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int64_t LeadingNumber64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number: its range is the larger one.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool clamped = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) {
      clamped = true;
      value = kMin;
    } else if (!clamped) {
      value = value * 10 - digit;
    }
  }
  if (negative) {
    return value;
  }
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t LeadingNumber(std::string_view text) {
  const int64_t v = LeadingNumber64(text);
  if (v > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (v < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(v);
}

std::optional<int64_t> StrictNumber64(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 19) {
    return std::nullopt;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  const int64_t v = LeadingNumber64(text);
  // 19 digits may still pass the range: the clamped value then differs from the text.
  if ((v == std::numeric_limits<int64_t>::max() && digits != "9223372036854775807") ||
      (v == std::numeric_limits<int64_t>::min() && digits != "9223372036854775808")) {
    return std::nullopt;
  }
  return v;
}

std::optional<int32_t> NumberAttribute(pugi::xml_node node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) {
    return std::nullopt;
  }
  return LeadingNumber(a.value());
}

std::optional<bool> FlagAttribute(pugi::xml_node node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) {
    return std::nullopt;
  }
  return LeadingNumber64(a.value()) != 0;
}

Platform::Result CheckPort(pugi::xml_node node, const char* name, int64_t value) {
  if (value < 0 || value > 65535) {
    return Platform::Result::Fail(std::string("port out of range in <") + node.name() + "> " +
                                  name + "=\"" + node.attribute(name).value() + "\"");
  }
  return Platform::Result::Ok();
}

Platform::Result PortAttribute(pugi::xml_node node, const char* name,
                               std::optional<uint16_t>& port) {
  port.reset();
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) {
    return Platform::Result::Ok();
  }
  const int64_t value = LeadingNumber64(a.value());
  Platform::Result r = CheckPort(node, name, value);
  if (r.ok()) {
    port = static_cast<uint16_t>(value);
  }
  return r;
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

void WriteHosts(pugi::xml_node network, const std::vector<CHostEntry>& hosts) {
  for (const CHostEntry& host : hosts) {
    pugi::xml_node e = network.append_child("host");
    AddText(e, "name", host.name);
    AddNumber(e, "port", host.port);
  }
}

Platform::Result ReadHosts(pugi::xml_node network, std::vector<CHostEntry>& hosts) {
  for (pugi::xml_node h = network.child("host"); h; h = h.next_sibling("host")) {
    const int64_t port = LeadingNumber64(h.attribute("port").value());
    if (Platform::Result r = CheckPort(h, "port", port); !r.ok()) {
      return r;
    }
    hosts.push_back(CHostEntry{h.attribute("name").value(), static_cast<int32_t>(port)});
  }
  return Platform::Result::Ok();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace GUIConnections
