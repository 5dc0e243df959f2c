// HostName: the name of this machine as other machines are expected to reach it.
#pragma once

#include <string>

namespace Platform {

// gethostname() into a 256-byte buffer, always terminated; "" when the call fails. Any thread.
std::string LocalHostName();

}  // namespace Platform
