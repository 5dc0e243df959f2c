// ServiceUnit: the systemd unit file of the service, and the checks and quoting of the program path
// written into it.
#pragma once

#include <string>
#include <string_view>

#include "platform/Result.h"

namespace Platform {

inline constexpr std::string_view kServiceUnitName = "pvx_service.service";
inline constexpr std::string_view kServiceDisplayName = "Vorantis Pontivar Service";

// The unit runs as root, so the path is checked before it is written: it must be absolute, valid
// UTF-8, and free of control characters (line breaks would start new directives); '"' and '\'
// are refused too, as systemd refuses them in an executable's name. Fails with EINVAL.
Result CheckServicePath(std::string_view path);

// The path as one ExecStart word: in double quotes (blanks stay inside it) with '%' doubled (no
// specifier expansion); systemd expands no variables in the executable's name. The path must have
// passed CheckServicePath.
std::string QuoteExecPath(std::string_view path);

// The whole unit file for a checked program path: Type=notify, started without arguments, no
// restart, stop time-out 300 s, installed into multi-user.target.
std::string ServiceUnitText(std::string_view path);

}  // namespace Platform
