// GetSystemErrorText: the text of a system error number.
#pragma once

#include <cstdint>
#include <string>

// The system's description of an errno value, without line breaks; a number the system does not
// know gives its decimal text. Never depends on the locale; any thread.
std::string GetSystemErrorText(int32_t error);
