// TextFile: whole small files written atomically and read back with a bound.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace Platform {

// Writes the text to a temporary file beside `path` (mode `mode`), syncs it and renames it into
// place: readers see the old file or the new one. Creates no folders.
Result WriteFileAtomic(const std::string& path, std::string_view text, unsigned mode = 0644);
// The file's text; nullopt when it is missing, unreadable or larger than maxBytes.
std::optional<std::string> ReadTextFile(const std::string& path, size_t maxBytes = 64 * 1024);
// Removes a file; a missing file is not an error.
Result RemoveFile(const std::string& path);
// Creates a folder and its missing parents, each new one with exactly `mode` (whatever the umask);
// existing ones are kept as they are. Fails when a part of the path is not a folder.
Result MakeFolders(const std::string& path, unsigned mode = 0755);
bool FileExists(const std::string& path);

// What a path names, symlinks followed; nullopt when it does not exist or cannot be examined.
enum class EFileKind { Regular, Pipe, Folder, Device, Socket };
std::optional<EFileKind> FileKindOf(const std::string& path);

}  // namespace Platform
