#include "Common/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/pvx-logtest-" + std::to_string(::getpid()) + name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Log, MaskSkipsLinesButCounterAdvances) {
  const auto path = TempPath("mask.log");
  std::remove(path.c_str());
  {
    CLog log({path, 9});
    std::vector<std::string> sunk;
    log.SetLineSink([&](const std::string& line) { sunk.push_back(line); });
    log.Write(1, "first");
    log.Write(4, "udp error");
    log.Write(8, "com step");
    ASSERT_EQ(sunk.size(), 2u);
    EXPECT_TRUE(std::regex_match(sunk[0], std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d  \[0\] first)")))
        << sunk[0];
    EXPECT_NE(sunk[1].find("  [2] com step"), std::string::npos);
    EXPECT_EQ(log.Counter(), 3);
  }
  const auto text = ReadAll(path);
  EXPECT_NE(text.find("[0] first\r\n"), std::string::npos);
  EXPECT_EQ(text.find("udp error"), std::string::npos);
  EXPECT_NE(text.find("[2] com step\r\n"), std::string::npos);
  std::remove(path.c_str());
}

TEST(Log, MaskZeroWritesNothingAndKeepsCounter) {
  const auto path = TempPath("off.log");
  std::remove(path.c_str());
  CLog log({path, 0});
  log.Write(1, "x");
  EXPECT_EQ(log.Counter(), 0);
  EXPECT_EQ(ReadAll(path), "");
}

TEST(Log, FileWhoseFolderAppearsLaterIsCreatedByNextLine) {
  const auto dir = TempPath("dir");
  const auto path = dir + "/service.log";
  CLog log({path, 1});
  log.Write(1, "lost");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  log.Write(1, "kept");
  const auto text = ReadAll(path);
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("[1] kept\r\n"), std::string::npos);
  std::remove(path.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
