// Version texts of the front end.
#include "gui/core/VersionTexts.h"

#ifndef PVX_FILE_VERSION
// Without the build constant every version text is empty, and the caption is the name followed by
// a space.
#define PVX_FILE_VERSION ""
#endif

namespace Gui {

std::string FileVersionOf(std::string raw) {
  // The search resumes after the '.' just written, so "7, 0, 1" becomes "7.0.1" in two
  // replacements.
  for (size_t at = raw.find(", "); at != std::string::npos; at = raw.find(", ", at + 1))
    raw.replace(at, 2, ".");
  return raw;
}

std::string ProductVersionOf(const std::string& raw) {
  const std::string text = FileVersionOf(raw);
  const size_t first = text.find('.');
  if (first == std::string::npos) return text;
  const size_t second = text.find('.', first + 1);
  return text.substr(0, second);
}

std::string VersionLine(const std::string& productVersion, const std::string& fileVersion) {
  return "Version: " + productVersion + " (Build: " + fileVersion + ")";
}

std::string GetFileVersionText() { return FileVersionOf(PVX_FILE_VERSION); }
std::string GetProductVersion() { return ProductVersionOf(PVX_FILE_VERSION); }
std::string Caption() { return "Pontivar " + GetProductVersion(); }

}  // namespace Gui
