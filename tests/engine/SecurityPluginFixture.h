// A plug-in folder for security tests: the project's test plug-ins copied into a private
// PVX_PLUGIN_DIR with safe modes, plus files the loader must refuse.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

class PluginFolder {
 public:
  PluginFolder() {
    namespace fs = std::filesystem;
    temp_.UseForLocations();
    dir_ = temp_ / "plugins";
    for (const auto& entry : fs::directory_iterator(PVX_TEST_PLUGIN_DIR)) {
      if (entry.path().extension() == ".so") {
        Copy(entry.path().string(), entry.path().filename().string(), 0755);
      }
    }
    Copy(dir_ + "/veil.so", "veil_groupwritable.so", 0775);
    Copy(dir_ + "/veil.so", "veil_otherwritable.so", 0757);
    fs::create_directory(dir_ + "/veil_folder.so");
  }

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& file) const { return dir_ + "/" + file; }

 private:
  void Copy(const std::string& from, const std::string& name, mode_t mode) {
    const std::string to = dir_ + "/" + name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(to.c_str(), mode), 0);
  }

  PvxTest::TempFolder temp_;
  std::string dir_;
};
