// Which process holds a device: the holder of that very file, not of another file that has the same
// path in another mount namespace (a pty of another devpts instance is the common case).
#include "platform/DeviceHolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempFolder.h"

namespace {

std::string LinkOf(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

TEST(DeviceHolder, AProcessHoldingAnotherFileUnderTheSamePathIsNotItsHolder) {
  PvxTest::TempFolder temp;
  const std::string path = temp / "device";
  const std::string other = temp / "other";
  std::ofstream(path) << "ours";
  std::ofstream(other) << "theirs";
  // A process of a mount namespace of its own opens `other` under the name `path`.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c",
             "mount --bind \"$1\" \"$2\" && exec sleep 60 < \"$2\"", "sh", other.c_str(),
             path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string fd0 = "/proc/" + std::to_string(child) + "/fd/0";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (LinkOf(fd0) != path && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool holding = LinkOf(fd0) == path;
  EXPECT_TRUE(holding) << "the helper did not open the file in a mount namespace of its own "
                          "(making one needs root and unshare)";
  if (holding) {
    EXPECT_EQ(Platform::ProcessHoldingDevice(path), "");
    EXPECT_EQ(Platform::ProcessHoldingDevice(other), "sleep");
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
