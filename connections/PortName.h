// Port names as both programs compare them: "COMn" without regard to case, any other name exactly.
#pragma once

#include <string>
#include <string_view>

// The form a port name is compared in: "COMn" names (any case, n one or more digits) in upper case;
// any other name as it stands (tty names such as ttyUSB0 are case-sensitive).
std::string NormalizePortName(std::string_view name);

// True when two port names name the same port (com5 and COM5 do; ttyS0 and TTYS0 do not).
bool SamePortName(std::string_view a, std::string_view b);
