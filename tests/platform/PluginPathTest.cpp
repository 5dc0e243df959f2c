/*
 * Checks that PluginPath takes only a bare name, drops a .dll suffix in any letter case and maps
 * it to a .so file in the plugins folder. It refuses separators, blanks, leading or doubled dots
 * and names over kMaxPluginName characters.
 */
#include "platform/PluginPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TempFolder.h"

namespace {

TEST(PluginPathTest, BareNamesMapIntoThePluginFolderAndNothingElseDoes) {
  PvxTest::TempFolder temp;
  temp.UseForLocations();
  const std::string dir = temp / "plugins";
  struct Case {
    std::string name;
    std::string path;  // empty: refused
  };
  const Case cases[] = {
      {"veil.dll", dir + "/veil.so"},
      {"veil", dir + "/veil.so"},
      {"my.cipher-2_x.DLL", dir + "/my.cipher-2_x.so"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a..b.dll", ""},
      {".hidden.dll", ""},
      {"../veil.dll", ""},
      {"sub/veil.dll", ""},
      {"/usr/lib/veil.so", ""},
      {"veil dll", ""},
      {"veil\\x.dll", ""},
      {std::string(Platform::kMaxPluginName + 1, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Platform::PluginPathResult where = Platform::PluginPath(c.name);
    // A refused name gives an empty path.
    EXPECT_EQ(where.result.ok(), !c.path.empty());
    EXPECT_EQ(where.path, c.path);
  }
  ::setenv("PVX_PLUGIN_DIR", "relative/plugins", 1);  // restored by the temp folder
  // With a relative plugin folder, even a name accepted above is refused.
  EXPECT_FALSE(Platform::PluginPath("veil.dll").result.ok());
}

}  // namespace
