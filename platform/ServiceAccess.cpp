// ServiceAccess: the service's group and the check of the process serving the control socket.
#include "platform/ServiceAccess.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <vector>

namespace Platform {
namespace {

// "1001 (mallory)", or the number alone for a user without a name.
std::string UserText(uid_t uid) {
  // The 16 KiB buffer holds the strings that getpwuid_r points pw's fields into.
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  std::string text = std::to_string(uid);
  // The number always comes first; the name is appended only when the lookup succeeds and finds an
  // entry, so an unknown or failed uid gives the bare number.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    text += " (" + std::string(found->pw_name) + ")";
  }
  return text;
}

}  // namespace

std::optional<uint32_t> ServiceGroup() {
  group gr{};
  group* found = nullptr;
  std::vector<char> buf(16384);
  // getgrnam_r returns 0 with found left null when the group does not exist, so a lookup error and
  // a missing group both give nullopt.
  if (::getgrnam_r("pvx", &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return gr.gr_gid;
}

Result CheckServiceUser(uint32_t peerUid, const std::string& socketPath) {
  // Root is accepted before any file is examined, so a folder that cannot be examined never fails
  // a root peer.
  if (peerUid == 0) return Result::Ok();
  const size_t slash = socketPath.rfind('/');
  // The folder is the text before the last slash: "sock" gives ".", "/sock" gives "/",
  // "/run/x/sock" gives "/run/x".
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) {
    return Result::Fail("the folder of the control socket " + socketPath + " cannot be examined: " +
                            Result::FromErrno(errno, folder).message(),
                        EPERM);
  }
  if (peerUid == st.st_uid) return Result::Ok();
  return Result::Fail("the control socket " + socketPath + " is served by a process of user " +
                          UserText(peerUid) + ", neither root nor the service's user " +
                          UserText(st.st_uid) + " (the owner of " + folder + ")",
                      EPERM);
}

}  // namespace Platform
