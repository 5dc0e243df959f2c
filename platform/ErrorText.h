// Texts of system error numbers.
#pragma once

#include <string>

namespace Platform {

// The description of an errno value ("No such file or directory"); a number the system does not
// know gives its decimal text ("123456"). Thread-safe; never depends on the locale.
std::string ErrnoText(int err);

}  // namespace Platform
