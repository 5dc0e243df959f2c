// The check a control client makes on the process serving the socket: root or the owner of the
// socket's folder pass; anyone else, or a folder that cannot be examined, is refused by name.
#include "platform/ServiceAccess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/TempFolder.h"

namespace {

TEST(ServiceAccess, RootAndTheFolderOwnerPassOthersAreNamed) {
  PvxTest::TempFolder temp;
  const std::string folder = temp / "run";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Owned by a user other than root where the test may give it away.
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }
  const std::string socket = folder + "/PVX_PIPE6";
  const uid_t stranger = 54321;  // a user without a name
  const struct Case {
    const char* what;
    uint32_t peer;
    std::string path;
    bool ok;
  } cases[] = {
      {"root", 0, socket, true},
      {"the folder's owner", owner, socket, true},
      {"a stranger", stranger, socket, false},
      {"a folder that is not there", stranger, temp / "gone/PVX_PIPE6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Platform::Result checked = Platform::CheckServiceUser(c.peer, c.path);
    EXPECT_EQ(checked.ok(), c.ok) << checked.message();
    if (!c.ok) {
      EXPECT_EQ(checked.error(), EPERM);
    }
  }
  const std::string message = Platform::CheckServiceUser(stranger, socket).message();
  EXPECT_EQ(message.substr(0, message.find("neither")),
            "the control socket " + socket + " is served by a process of user 54321, ");
  EXPECT_NE(message.find("the service's user " + std::to_string(owner)), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("(the owner of " + folder + ")")) << message;
}

}  // namespace
