// Tests of the program's own path.
#include "Common/ModulePath.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ModulePath, IsThisProgramAndStable) {
  const std::string path = GetModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("test_Common"), std::string::npos) << path;
  EXPECT_EQ(GetModulePath(), path);
}

}  // namespace
