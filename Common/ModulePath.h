// GetModulePath: the full path of the running program.
#pragma once

#include <string>

// The absolute path of the running program file, read once per process and returned as a copy;
// empty when the system cannot tell it. Any thread.
std::string GetModulePath();
