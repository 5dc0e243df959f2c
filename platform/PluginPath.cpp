// PluginPath: bare plug-in names resolved inside the plug-in folder, everything else refused.
#include "platform/PluginPath.h"

#include <cerrno>

#include "platform/Paths.h"

namespace Platform {
namespace {

bool IsBareChar(char c) {
  // Explicit ASCII ranges rather than isalnum, so the locale cannot widen the accepted characters.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

PluginPathResult PluginPath(const std::string& name) {
  PluginPathResult out;
  if (name.empty() || name.size() > kMaxPluginName) {
    out.result = Result::Fail("plug-in name is empty or too long", EINVAL);
    return out;
  }
  for (const char c : name) {
    if (!IsBareChar(c)) {
      out.result = Result::Fail("plug-in name is not a bare name: " + name, EINVAL);
      return out;
    }
  }
  // Rejects ".." anywhere, as in "a..so", and a leading dot, as in ".veil". The character check
  // above already excludes '/'.
  if (name.front() == '.' || name.find("..") != std::string::npos) {
    out.result = Result::Fail("plug-in name is not a bare name: " + name, EINVAL);
    return out;
  }
  // Only the last extension goes: "a.b.dll" gives stem "a.b", so the path is <plugins>/a.b.so.
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  if (stem.empty()) {
    out.result = Result::Fail("plug-in name has no stem: " + name, EINVAL);
    return out;
  }
  const std::string folder = PluginDir();
  // An unset PluginDir cannot be empty because of its default, but a relative $PVX_PLUGIN_DIR
  // would make the path depend on the working folder.
  if (folder.empty() || folder.front() != '/') {
    out.result = Result::Fail("plug-in folder is not an absolute path: " + folder, EINVAL);
    return out;
  }
  out.path = folder + "/" + stem + ".so";
  return out;
}

}  // namespace Platform
