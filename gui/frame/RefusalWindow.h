// The window in which pvx shows why it does not start, for a user who started it from a desktop
// launcher and never sees its error output.
#pragma once

#include <string>

namespace Gui {

// A self-contained page (a data: URL, no server needed) showing `text` (escaped; line ends kept)
// under the caption "Pontivar".
std::string RefusalPageUrl(const std::string& text);

// Opens RefusalPageUrl(text) in a small app window of `browser` with its own profile folder
// `profileDir`, detached (without the browser's sandbox when pvx runs as root). False when the
// browser could not be started.
bool ShowRefusalWindow(const std::string& browser, const std::string& text,
                       const std::string& profileDir);

// Shows `text` in a plain X window of `xmessage` (found on PATH), detached, for when the browser
// itself cannot run; its OK button, Return, keypad Enter, space, Escape and Alt+F4 close it. False
// when there is no such program or it could not be started.
bool ShowPlainNotice(const std::string& text);

}  // namespace Gui
