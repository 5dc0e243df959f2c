// The character devices of a folder: links to devices count, files, folders and broken links do not.
#include "platform/CharDevices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TempFolder.h"

TEST(CharDevicesTest, OnlyEntriesThatReachACharacterDevice) {
  namespace fs = std::filesystem;
  PvxTest::TempFolder temp;
  const fs::path dir = temp.path();
  fs::create_directory_symlink("/dev", dir / "folder_link");
  fs::create_symlink("/dev/null", dir / "COM7");
  fs::create_symlink("/dev/tty", dir / "ttyS1");
  fs::create_symlink(dir / "missing", dir / "COM8");
  std::ofstream(dir / "COM9") << "not a port";
  fs::create_directory(dir / "COM10");
  EXPECT_EQ(Platform::CharDevicesIn(dir.string()), (std::vector<std::string>{"COM7", "ttyS1"}));
  EXPECT_TRUE(Platform::CharDevicesIn((dir / "absent").string()).empty());
}
