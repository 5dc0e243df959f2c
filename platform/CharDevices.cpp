// The character devices of one folder.
#include "platform/CharDevices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Platform {

std::vector<std::string> CharDevicesIn(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  // Any error ends the walk with what was gathered so far: a folder that cannot be opened gives an
  // empty list, and a failed step stops early instead of throwing.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code kindError;
    // is_character_file follows links, and an entry whose kind cannot be read (such as a dangling
    // link) reports its error into kindError, so it is skipped without ending the walk.
    if (fs::is_character_file(it->path(), kindError)) names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to give a stable list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace Platform
