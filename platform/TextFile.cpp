// TextFile: atomic writes by rename, bounded reads.
#include "platform/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

Result WriteFileAtomic(const std::string& path, std::string_view text, unsigned mode) {
  // The temporary sits beside the target, so rename stays on one filesystem; the pid suffix keeps
  // two processes writing the same path apart, e.g. /etc/x.service.tmp-1234.
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Result::FromErrno(errno, temp);
  // open's mode is reduced by the umask and has no effect on a file that already existed; fchmod
  // sets the mode exactly. Its result is not checked.
  fchmod(fd, mode);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes is reported as EIO, so the loop cannot spin without progress.
      const int err = n < 0 ? errno : EIO;
      close(fd);
      unlink(temp.c_str());
      return Result::FromErrno(err, temp);
    }
    done += static_cast<size_t>(n);
  }
  // fsync runs before the rename so that the new name never points at data still unwritten; a
  // failing close is also treated as a failed write.
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return Result::FromErrno(err, temp);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return Result::FromErrno(err, path);
  }
  return Result::Ok();
}

// Reads 4096-byte blocks to end of file; the size is checked after each block, so with the default
// 65536 a file of exactly 65536 bytes is returned and one of 65537 gives nullopt. An empty file
// gives an empty string.
std::optional<std::string> ReadTextFile(const std::string& path, size_t maxBytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > maxBytes) {
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  return text;
}

Result RemoveFile(const std::string& path) {
  // ENOENT counts as success, which makes repeated removals harmless.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Result::FromErrno(errno, path);
  return Result::Ok();
}

Result MakeFolders(const std::string& path, unsigned mode) {
  size_t end = 0;
  while (end < path.size()) {
    // Each pass extends the prefix to the next slash, searching from end + 1 so the leading slash
    // is passed over: /etc/systemd/system tries /etc, then /etc/systemd, then the whole path.
    end = path.find('/', end + 1);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(0, end);
    // The root prefix is skipped, since mkdir of "/" only reports EEXIST.
    if (dir == "/" || dir.empty()) continue;
    if (mkdir(dir.c_str(), mode) == 0) {
      // mkdir leaves out what the umask says; the mode is set exactly.
      if (chmod(dir.c_str(), mode) != 0) return Result::FromErrno(errno, "chmod " + dir);
      continue;
    }
    // An existing entry is kept but must be a folder; stat follows symlinks, so a link to a folder
    // passes.
    if (errno != EEXIST) return Result::FromErrno(errno, "mkdir " + dir);
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return Result::FromErrno(errno, dir);
    if (!S_ISDIR(st.st_mode)) return Result::FromErrno(ENOTDIR, dir);
  }
  return Result::Ok();
}

// access follows symlinks, so a dangling link counts as missing.
bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::optional<EFileKind> FileKindOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return EFileKind::Regular;
  if (S_ISFIFO(st.st_mode)) return EFileKind::Pipe;
  if (S_ISDIR(st.st_mode)) return EFileKind::Folder;
  if (S_ISSOCK(st.st_mode)) return EFileKind::Socket;
  // Because stat follows symlinks, a link never shows here; every kind not tested above, such as a
  // character or block device, is reported as Device.
  return EFileKind::Device;
}

}  // namespace Platform
