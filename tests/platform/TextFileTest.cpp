// Folders made with an exact mode whatever the umask; existing ones are left as they are.
#include "platform/TextFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/stat.h>

#include "support/TempFolder.h"

namespace {

// Keeps the permission and special bits (07777). A failed stat gives 0xFFFF, which no masked mode
// can equal, so a missing folder fails every mode check.
unsigned ModeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

TEST(TextFile, NewFoldersHaveTheirModeWhateverTheUmask) {
  // Under umask 077 a plain mkdir with 0755 would give 0700, so expecting 0755 shows that
  // MakeFolders sets modes whatever the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    PvxTest::TempFolder temp;
    ASSERT_EQ(::mkdir((temp / "old").c_str(), 0711), 0);
    // The umask is process-wide, so it is restored before any ASSERT. A failing assertion then
    // cannot return with it still changed.
    const mode_t old = ::umask(mask);
    const Platform::Result shared = Platform::MakeFolders(temp / "old/run/deep", 0755);
    const Platform::Result mine = Platform::MakeFolders(temp / "old/run/deep/profile/", 0700);
    // run already exists here: this call succeeds and, as checked below, leaves run at 0755 rather
    // than 0700.
    const Platform::Result again = Platform::MakeFolders(temp / "old/run", 0700);
    ::umask(old);
    ASSERT_TRUE(shared.ok()) << shared.message();
    ASSERT_TRUE(mine.ok()) << mine.message();
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(ModeOf(temp / "old"), 0711u) << "an existing folder keeps its mode";
    EXPECT_EQ(ModeOf(temp / "old/run"), 0755u);
    EXPECT_EQ(ModeOf(temp / "old/run/deep"), 0755u);
    EXPECT_EQ(ModeOf(temp / "old/run/deep/profile"), 0700u);
  }
}

TEST(TextFile, AFileInThePathIsNoFolder) {
  PvxTest::TempFolder temp;
  ASSERT_TRUE(Platform::WriteFileAtomic(temp / "file", "x").ok());
  const Platform::Result made = Platform::MakeFolders(temp / "file/sub");
  EXPECT_FALSE(made.ok());
  EXPECT_EQ(made.error(), ENOTDIR) << made.message();
}

}  // namespace
