// PluginPath: where a plug-in named in a connection's settings lives on disk.
#pragma once

#include <string>

#include "platform/Result.h"

namespace Platform {

// The longest plug-in name accepted.
constexpr size_t kMaxPluginName = 128;

struct PluginPathResult {
  Result result;
  std::string path;  // set when result is ok
};

// Maps a bare plug-in name to <plugins>/<stem>.so, where the stem is the name without its last
// extension ("veil.dll" -> <plugins>/veil.so, "veil" -> <plugins>/veil.so) and <plugins> is
// PluginDir(). Refused: an empty or over-long name, any character other than ASCII letters,
// digits, '.', '_' and '-' (so no '/' and no absolute path), a name holding ".." or beginning
// with '.' (a hidden file), and a plug-in folder that is not an absolute path. The name never
// reaches the file system otherwise. Any thread.
PluginPathResult PluginPath(const std::string& name);

}  // namespace Platform
