// The program's version texts, from the build's version constant, and the about box's version line.
#pragma once

#include <string>

namespace Gui {

// "7, 0, 1, 23" -> "7.0.1.23": every ", " becomes ".".
std::string FileVersionOf(std::string raw);
// The first two dot-separated fields of the file version ("7.0.1.23" -> "7.0", "7" -> "7").
std::string ProductVersionOf(const std::string& raw);
// "Version: 7.0 (Build: 7.0.1.23)".
std::string VersionLine(const std::string& productVersion, const std::string& fileVersion);

// The texts of this build.
std::string GetFileVersionText();
std::string GetProductVersion();
// "Pontivar 7.0": the window caption (product name and product version).
std::string Caption();

}  // namespace Gui
