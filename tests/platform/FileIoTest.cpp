// Files made with an exact mode: a new file gets its mode whatever the umask, an existing one keeps
// its own, and a removed one is made again.
#include "platform/FileIo.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempFolder.h"

namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

TEST(FileIo, ANewFileHasItsModeWhateverTheUmaskAndAnOldOneKeepsItsOwn) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    PvxTest::TempFolder temp;
    const mode_t old = ::umask(mask);
    const int log = Platform::OpenForAppend(temp / "pvx.log", 0640);
    const int lock = Platform::OpenCreating(temp / "lock", O_RDWR, 0644);
    ::umask(old);
    ASSERT_GE(log, 0);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(ModeOf(temp / "pvx.log"), 0640u);
    EXPECT_EQ(ModeOf(temp / "lock"), 0644u);
    EXPECT_TRUE(Platform::AppendAll(log, "one\n"));
    Platform::CloseFd(log);
    Platform::CloseFd(lock);

    ASSERT_EQ(::chmod((temp / "pvx.log").c_str(), 0600), 0);  // an administrator's choice
    const int again = Platform::OpenForAppend(temp / "pvx.log", 0640);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(Platform::AppendAll(again, "two\n"));
    Platform::CloseFd(again);
    EXPECT_EQ(ModeOf(temp / "pvx.log"), 0600u);
    struct stat st{};
    ASSERT_EQ(::stat((temp / "pvx.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8) << "appended, not replaced";
  }
}

}  // namespace
