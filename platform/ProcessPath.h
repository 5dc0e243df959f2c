// The path of the running program.
#pragma once

#include <string>

namespace Platform {

// The absolute path of the running program file (from /proc/self/exe); empty when it cannot be read.
std::string SelfExePath();

}  // namespace Platform
