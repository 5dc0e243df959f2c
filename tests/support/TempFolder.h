// TempFolder: a private temporary folder for one test, removed with everything in it afterwards;
// it can also point the programs' PVX_* location variables into itself.
#pragma once

#include <string>

namespace PvxTest {

class TempFolder {
 public:
  TempFolder();   // mkdtemp under $TMPDIR (or /tmp); aborts the test program when that fails
  ~TempFolder();  // removes the tree and restores variables changed by UseForLocations
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Sets PVX_STATE_DIR, PVX_RUNTIME_DIR, PVX_USER_DIR, PVX_DEV_DIR, PVX_VPORT_DIR and
  // PVX_PLUGIN_DIR to subfolders (state, run, user, dev, vport, plugins), creating them.
  void UseForLocations();

 private:
  std::string path_;
  bool locations_ = false;
};

}  // namespace PvxTest
