// TempFolder: a private temporary folder for one test.
#include "support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace PvxTest {
namespace {
// Each entry pairs a location variable with the subfolder it points to.
const char* const kVars[][2] = {
    {"PVX_STATE_DIR", "state"}, {"PVX_RUNTIME_DIR", "run"}, {"PVX_USER_DIR", "user"},
    {"PVX_DEV_DIR", "dev"},     {"PVX_VPORT_DIR", "vport"}, {"PVX_PLUGIN_DIR", "plugins"},
};
}  // namespace

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp replaces the XXXXXX in place, so templ then holds the
  // folder's real path.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/pvx-test-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = templ;
}

TempFolder::~TempFolder() {
  // The variables are only touched when UseForLocations ran, and they are unset, so any value they
  // had before is not brought back.
  if (locations_) {
    for (const auto& var : kVars) ::unsetenv(var[0]);
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempFolder::UseForLocations() {
  for (const auto& var : kVars) {
    const std::string dir = path_ + "/" + var[1];
    // This overload throws on failure; setenv overwrites any value already set.
    std::filesystem::create_directories(dir);
    ::setenv(var[0], dir.c_str(), 1);
  }
  locations_ = true;
}

}  // namespace PvxTest
