// Finding a program in PATH, a detached program's output file, and whether a process still runs.
#include "platform/RunProgram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ProcessState.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace PvxTest {
namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text, fs::perms mode) {
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

TEST(RunProgramTest, FindProgramTakesTheFirstRunnableFileOfAnAbsolutePathEntry) {
  TempFolder temp;
  for (const char* dir : {"a", "b", "c", "rel"}) fs::create_directory(temp / dir);
  const auto exec = fs::perms::owner_all;
  const auto plain = fs::perms::owner_read | fs::perms::owner_write;
  WriteFile(temp / "a/tool", "", plain);                 // not executable
  fs::create_directory(temp / "a/dir-tool");             // a folder, however executable
  WriteFile(temp / "b/tool", "#!/bin/sh\n", exec);
  WriteFile(temp / "c/tool", "#!/bin/sh\n", exec);       // found later: b wins
  WriteFile(temp / "rel/only-here", "#!/bin/sh\n", exec);
  const std::string path = temp / "a" + ":" + temp / "b" + ":" + temp / "c";
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());

  struct Case {
    std::string name;
    std::string searchPath;
    std::optional<std::string> found;
  } cases[] = {
      {"tool", path, temp / "b/tool"},
      {"dir-tool", path, std::nullopt},
      {"missing", path, std::nullopt},
      {"", path, std::nullopt},
      // Empty and relative entries never let the current folder supply a program.
      {"only-here", "rel::" + temp / "a", std::nullopt},
      // A name holding '/' is taken as it stands, when it is a runnable file.
      {temp / "c/tool", "", temp / "c/tool"},
      {temp / "a/tool", path, std::nullopt},
      {"rel/only-here", "", "rel/only-here"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Platform::FindProgram(c.name, c.searchPath), c.found) << c.name << " in " << c.searchPath;
  fs::current_path(before);
}

TEST(RunProgramTest, FindProgramSearchesThePathVariableByDefault) {
  // /bin/sh is on every PATH a test runs with.
  const auto sh = Platform::FindProgram("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ('/', sh->front());
}

TEST(RunProgramTest, ADetachedProgramWritesBothStreamsToItsOutputFile) {
  TempFolder temp;
  const std::string out = temp / "out.txt";
  WriteFile(out, "old text that must go\n", fs::perms::owner_read | fs::perms::owner_write);
  const auto started = Platform::StartDetached(
      {"/bin/sh", "-c", "echo to-stdout; echo to-stderr >&2; echo done > \"$0.done\"", out}, out);
  ASSERT_TRUE(started.result.ok()) << started.result.message();
  EXPECT_GT(started.pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(out + ".done") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ("to-stdout\nto-stderr\n", TestPeers::ReadFile(out));
  struct stat info {};
  ASSERT_EQ(0, stat(out.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);

  // A bare name is found in PATH, as a shell would find it.
  const std::string bare = temp / "bare.done";
  const auto byName = Platform::StartDetached({"sh", "-c", "echo > \"$0\"", bare});
  ASSERT_TRUE(byName.result.ok()) << byName.result.message();
  while (!fs::exists(bare) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(bare));
  const auto unknown = Platform::StartDetached({"no-such-program-anywhere"});
  EXPECT_FALSE(unknown.result.ok());
  EXPECT_EQ(ENOENT, unknown.result.error());

  // An output file that cannot be made fails the start before anything runs.
  const auto refused = Platform::StartDetached({"/bin/true"}, temp / "no-folder/out.txt");
  EXPECT_FALSE(refused.result.ok());
  EXPECT_EQ(ENOENT, refused.result.error());
}

TEST(RunProgramTest, AProcessRunsUntilItEndsAndAnUnreapedOneHasEnded) {
  EXPECT_TRUE(Platform::ProcessRunning(static_cast<int>(getpid())));
  EXPECT_FALSE(Platform::ProcessRunning(0));
  EXPECT_FALSE(Platform::ProcessRunning(-1));

  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 0;
    (void)!read(ready[0], &c, 1);  // runs until the parent writes
    _exit(0);
  }
  close(ready[0]);
  EXPECT_TRUE(Platform::ProcessRunning(child));
  ASSERT_EQ(1, write(ready[1], "x", 1));
  close(ready[1]);
  // Not reaped yet: a zombie, which has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Platform::ProcessRunning(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(Platform::ProcessRunning(child));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_FALSE(Platform::ProcessRunning(child));
}

}  // namespace
}  // namespace PvxTest
