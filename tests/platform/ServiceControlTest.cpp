// The service unit checked offline with the real systemctl and systemd-analyze, and the process
// back end starting, querying and stopping the real pvx_serv.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ProcessServiceControl.h"
#include "platform/RunProgram.h"
#include "platform/ServiceUnit.h"
#include "platform/SystemdServiceControl.h"
#include "platform/TextFile.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {

// Bounds each systemctl and systemd-analyze run.
constexpr auto kWait = std::chrono::seconds(60);
// The server program the tests install and start.
const std::string kServ = std::string(PVX_BIN_DIR) + "/pvx_serv";

// A TCP port on loopback that was free a moment ago.
std::string FreePort() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back; closing
  // releases it, so nothing keeps another process from binding it first.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return std::to_string(ntohs(address.sin_port));
}

// CheckServicePath accepts only absolute paths free of quotes, backslashes, control characters and
// the byte 0xFF. QuoteExecPath wraps an accepted path in double quotes and doubles each %, so %h
// becomes %%h, while blanks, $ and ; stay as they are.
TEST(ServiceUnitTest, PathChecksAndQuoting) {
  const struct Case {
    std::string path;
    bool ok;
    std::string quoted;
  } cases[] = {
      {"/usr/bin/pvx_serv", true, "\"/usr/bin/pvx_serv\""},
      {"/opt/my dir/pvx %h$HOME;x", true, "\"/opt/my dir/pvx %%h$HOME;x\""},
      {"/opt/pvx\"x", false, ""},
      {"/opt/pvx\\x", false, ""},
      {"relative/pvx_serv", false, ""},
      {"", false, ""},
      {"/x\nExecStartPre=/bin/sh -c id", false, ""},
      {"/x\rUser=nobody", false, ""},
      {std::string("/x\0y", 4), false, ""},
      {"/x\xff", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Platform::CheckServicePath(c.path).ok(), c.ok) << c.path;
    // Quoting is checked only for paths the check accepts.
    if (c.ok) {
      EXPECT_EQ(Platform::QuoteExecPath(c.path), c.quoted);
    }
  }
}

// Runs systemctl with the test's own folder as an image root, so no unit on the host is touched;
// it is skipped where systemd is missing.
class SystemdOfflineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestPeers::FindProgram("systemctl").empty() || TestPeers::FindProgram("systemd-analyze").empty()) {
      GTEST_SKIP() << "systemd is not installed (scripts/deps/service.txt)";
    }
  }
  // What systemctl prints for the verb on the service unit in that root, such as disabled followed
  // by a line end.
  std::string Systemctl(const std::string& verb) {
    const auto run = Platform::RunProgram(
        {"systemctl", "--root=" + temp_.path(), verb, std::string(Platform::kServiceUnitName)}, kWait);
    return run.output;
  }
  PvxTest::TempFolder temp_;
};

TEST_F(SystemdOfflineTest, InstallEnableDisableRemoveOnAnImageRoot) {
  Platform::CSystemdServiceControl control(Platform::OfflineSystemdConfig(temp_.path()));
  // A path that tries to add a directive is refused and writes nothing.
  EXPECT_EQ(control.Install("/bin/true\nExecStartPre=/bin/sh").error(), EINVAL);
  EXPECT_FALSE(Platform::FileExists(control.UnitPath()));

  ASSERT_TRUE(control.Install(kServ).ok());
  // A second install over an existing unit is refused with EEXIST.
  EXPECT_EQ(control.Install(kServ).error(), EEXIST);
  // A fresh install starts disabled; Auto enables it and Demand disables it again.
  EXPECT_EQ(Systemctl("is-enabled"), "disabled\n");
  ASSERT_TRUE(control.SetStartType(Platform::EStartType::Auto).ok());
  EXPECT_EQ(Systemctl("is-enabled"), "enabled\n");
  ASSERT_TRUE(control.SetStartType(Platform::EStartType::Demand).ok());
  EXPECT_EQ(Systemctl("is-enabled"), "disabled\n");

  // systemd reads the unit as written, with the path as one quoted word.
  const auto verify = Platform::RunProgram({"systemd-analyze", "verify", "--man=no", control.UnitPath()}, kWait);
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  // The unit's name must not appear in the output, so verify reported nothing about this unit.
  EXPECT_EQ(verify.output.find(Platform::kServiceUnitName), std::string::npos) << verify.output;

  // Enabled before removal, so Remove must also take away the wants link checked below.
  ASSERT_TRUE(control.SetStartType(Platform::EStartType::Auto).ok());
  ASSERT_TRUE(control.Remove().ok());
  EXPECT_FALSE(Platform::FileExists(control.UnitPath()));
  EXPECT_FALSE(Platform::FileExists(temp_ / "etc/systemd/system/multi-user.target.wants/pvx_service.service"));
  // Removing again finds no unit.
  EXPECT_EQ(control.Remove().error(), ENOENT);
}

TEST_F(SystemdOfflineTest, PathWithBlanksPercentAndDollarVerifies) {
  // The path holds a blank, %, $ and ;, which the quoted unit path must carry through so systemd
  // still reads it as one word.
  const std::string program = temp_ / "my dir/pvx 100% $serv;x";
  ASSERT_TRUE(Platform::MakeFolders(temp_ / "my dir").ok());
  // Made executable so the unit names a real program.
  TestPeers::WriteFile(program, "#!/bin/sh\n", 0755);
  Platform::CSystemdServiceControl control(Platform::OfflineSystemdConfig(temp_.path()));
  ASSERT_TRUE(control.Install(program).ok());
  const auto verify = Platform::RunProgram({"systemd-analyze", "verify", "--man=no", control.UnitPath()}, kWait);
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
}

// Takes the process back end through install, start, query, stop and remove with the real
// pvx_serv, in a temp folder used for all locations.
TEST(ProcessServiceControlTest, StartQueryStop) {
  PvxTest::TempFolder temp;
  temp.UseForLocations();
  // Put in the environment that the started server inherits; unset at the end.
  setenv("PVX_MIRROR_PORT", FreePort().c_str(), 1);
  Platform::CProcessServiceControl control({temp / "state", temp / "run", std::chrono::seconds(60)});
  // Nothing is installed yet, so Start fails with ENOENT.
  EXPECT_EQ(control.Start().error(), ENOENT);
  ASSERT_TRUE(control.Install(kServ).ok());
  EXPECT_EQ(control.QueryState(), Platform::EServiceState::Stopped);
  ASSERT_TRUE(control.Start().ok());
  EXPECT_EQ(control.QueryState(), Platform::EServiceState::Running);
  // A second Start while running fails with EALREADY.
  EXPECT_EQ(control.Start().error(), EALREADY);
  const auto pid = Platform::ReadTextFile(control.PidPath());
  ASSERT_TRUE(pid);
  // A pid file that holds more than the pid and its line end names no process, not the leading one.
  const std::string number = pid->substr(0, pid->find('\n'));
  for (const std::string& bad :
       {number + "x\n", " " + number + "\n", number + " \n", number + "\n\n"}) {
    TestPeers::WriteFile(control.PidPath(), bad, 0644);
    EXPECT_EQ(control.QueryState(), Platform::EServiceState::Stopped) << bad;
  }
  // Restoring the exact text shows the server running again, so Stop below can find it.
  TestPeers::WriteFile(control.PidPath(), *pid, 0644);
  EXPECT_EQ(control.QueryState(), Platform::EServiceState::Running);
  ASSERT_TRUE(control.Stop().ok());
  EXPECT_EQ(control.QueryState(), Platform::EServiceState::Stopped);
  // Stop also deletes the pid file.
  EXPECT_FALSE(Platform::FileExists(control.PidPath()));
  EXPECT_TRUE(control.Stop().ok());  // not running: nothing to do
  // A stale pid file naming some other process is never signalled.
  TestPeers::WriteFile(control.PidPath(), "1\n", 0644);
  EXPECT_EQ(control.QueryState(), Platform::EServiceState::Stopped);
  EXPECT_TRUE(control.Remove().ok());
  // After Remove nothing is installed, so the state is Unknown rather than Stopped.
  EXPECT_EQ(control.QueryState(), Platform::EServiceState::Unknown);
  unsetenv("PVX_MIRROR_PORT");
}

}  // namespace
