// The IP list file: parsing, writing and the saved file's name.
#include "gui/pages/IpListFile.h"

#include <algorithm>
#include <cstdint>

#include "connections/TextValues.h"

namespace Gui::IpListFile {
namespace {

// Dropping these characters keeps each field on one line of the written file.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0')
      out += c;
  return out;
}

}  // namespace

std::vector<::CHostEntry> Parse(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<::CHostEntry> hosts;
  size_t pos = 0;
  while (pos < text.size()) {
    // find_first_of gives npos on the last line without a break, so it is clamped to the text's
    // end.
    const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    // Skips the whole run of CR and LF, so blank lines give no entries.
    pos = text.find_first_not_of("\r\n", end);
    if (pos == std::string_view::npos)
      pos = text.size();
    // Splitting at the last colon keeps IPv6 hosts whole, e.g. "[::1]:80" gives host "::1" and
    // port 80.
    const size_t colon = line.rfind(':');
    if (line.empty() || colon == std::string_view::npos)
      continue;
    std::string_view host = line.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    const int32_t port = GUIConnections::LeadingNumber(line.substr(colon + 1));
    hosts.push_back(::CHostEntry{std::string(host), port});
  }
  return hosts;
}

std::string Format(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& row : rows) {
    const std::string host = OneLine(row.host);
    // An empty host has no ':' and so is never bracketed, and front() is only reached for a
    // non-empty host.
    const bool bracket = host.find(':') != std::string::npos && host.front() != '[';
    out += bracket ? "[" + host + "]" : host;
    out += ':';
    // The port is written as typed, unchecked; Parse reads it back through LeadingNumber.
    out += OneLine(row.port);
    out += "\r\n";
  }
  return out;
}

std::string SavePath(const std::string& chosen) {
  // Only the last '/' is used, so a dot in a directory does not count: "dir.v2/list" becomes
  // "dir.v2/list.list".
  const size_t slash = chosen.rfind('/');
  const std::string name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  // A leading dot names a hidden file, not an extension.
  const size_t dot = name.rfind('.');
  // A name that is empty (the path ends in '/') or hidden (".hidden") also gets the extension,
  // e.g. ".hidden.list".
  if (name.empty() || dot == std::string::npos || dot == 0)
    return chosen + kExtension;
  return chosen;
}

}  // namespace Gui::IpListFile
