// The IP list file of the client and UDP editors: one "host:port" per line, CR LF after each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "connections/ConnectionSettings.h"

namespace Gui::IpListFile {

inline constexpr const char* kDefaultName = "pvx_ip_list.list";
inline constexpr const char* kExtension = ".list";
// The file types of the load and save dialogs.
inline constexpr const char* kFilter = "IP list (*.list)|*.list|All files|*.*||";
inline constexpr size_t kMaxBytes = 4 * 1024 * 1024;  // a longer file is refused

// One row as the page holds it: the texts of its host and port fields.
struct Row {
  std::string host;
  std::string port;
};

// The hosts of a list: the text ends at its first NUL; lines are split at every run of CR and LF;
// each line is split at its last ':' (a line without one is skipped); a host written "[v6]" loses
// its brackets; the port reads like atoi (blanks, a sign, the leading digits; 0 without digits),
// held in 32 bits.
std::vector<::CHostEntry> Parse(std::string_view text);
// "host:port\r\n" per row, as typed; a host holding ':' is written "[host]" so that it reads back;
// CR, LF and NUL inside a field are left out so that each row stays one line.
std::string Format(const std::vector<Row>& rows);
// The path to save to: `.list` is added only when the file name has no extension.
std::string SavePath(const std::string& chosen);

}  // namespace Gui::IpListFile
