// The check of the installed Chromium: the pages need at least a known major version.
#pragma once

#include <optional>
#include <string>

namespace Gui {

// The lowest Chromium major version the pages work in (they use the `inert` attribute).
inline constexpr int kMinChromiumMajor = 102;
inline constexpr const char* kChromiumTooOldText =
    "Pontivar GUI requires Chromium 102 or higher.\r\nPlease update your Chromium version if you "
    "want to use "
    "Pontivar GUI.";

// The major version in the output of `chromium --version` ("Chromium 156.0.8078.149 built on ..."),
// or none when it cannot be read.
std::optional<int> ChromiumMajorVersion(const std::string& versionOutput);
// True when the version is new enough or unknown (an unknown version counts as good enough).
bool ChromiumVersionOk(const std::string& versionOutput);
// Runs `browser --version` (bounded) and applies ChromiumVersionOk; a browser that cannot be run
// counts as unknown.
bool CheckChromium(const std::string& browser);

}  // namespace Gui
