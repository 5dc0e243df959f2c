// CProcessServiceControl: a record file, a pid file and a detached `pvx_serv run`.
#include "platform/ProcessServiceControl.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Paths.h"
#include "platform/RunProgram.h"
#include "platform/ServiceUnit.h"
#include "platform/TextFile.h"
#include "platform/WholeNumber.h"

namespace Platform {
namespace {

// Record lines are matched by prefix, and a later "path=" line replaces an earlier one. kStartLine
// is only used when writing: ReadRecord compares the whole line with "start=auto", so a missing,
// other or malformed start line reads as Demand.
constexpr std::string_view kPathLine = "path=";
constexpr std::string_view kStartLine = "start=";

// The one failure every operation gives when there is no record, or the record holds a path that
// CheckServicePath refuses.
Result NotInstalled() {
  return Result::Fail("The specified service does not exist as an installed service.", ENOENT);
}

// Splits /proc/<pid>/cmdline at its NULs. A final NUL adds no empty part because the loop stops at
// the end of the text, so "/p\0run\0" gives {"/p", "run"}; empty text gives no parts.
std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// pidfd_open through syscall(): the descriptor refers to that one process and polls readable once
// it has ended; -1 with errno on failure.
int PidfdOpen(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// Empty folders fall back to the platform defaults, so a default SProcessConfig works without
// further setup.
CProcessServiceControl::CProcessServiceControl(SProcessConfig config) : config_(std::move(config)) {
  if (config_.stateDir.empty()) config_.stateDir = StateDir();
  if (config_.runDir.empty()) config_.runDir = RuntimeDir();
}

std::string CProcessServiceControl::ConfigPath() const { return config_.stateDir + "/pvx_service.conf"; }
std::string CProcessServiceControl::PidPath() const { return config_.runDir + "/pvx_service.pid"; }

std::optional<CProcessServiceControl::SRecord> CProcessServiceControl::ReadRecord() const {
  const auto text = ReadTextFile(ConfigPath());
  if (!text) return std::nullopt;
  SRecord record;
  size_t begin = 0;
  while (begin < text->size()) {
    size_t end = text->find('\n', begin);
    if (end == std::string::npos) end = text->size();
    const std::string_view line(text->data() + begin, end - begin);
    if (line.starts_with(kPathLine)) record.path = line.substr(kPathLine.size());
    if (line == "start=auto") record.start = EStartType::Auto;
    begin = end + 1;
  }
  // A record without a "path=" line, or with a path that CheckServicePath refuses, counts as no
  // record, so every caller reports the service as not installed.
  if (!CheckServicePath(record.path).ok()) return std::nullopt;
  return record;
}

Result CProcessServiceControl::WriteRecord(const SRecord& record) const {
  // The path is checked before any folder is made, so a refused path leaves the disk as it was.
  if (auto checked = CheckServicePath(record.path); !checked.ok()) return checked;
  if (auto made = MakeFolders(config_.stateDir); !made.ok()) return made;
  // For example, path /opt/p with Auto gives "path=/opt/p\nstart=auto\n".
  const std::string text = std::string(kPathLine) + record.path + "\n" + std::string(kStartLine) +
                           (record.start == EStartType::Auto ? "auto" : "demand") + "\n";
  return WriteFileAtomic(ConfigPath(), text, 0644);
}

std::optional<int> CProcessServiceControl::RunningPid(const SRecord& record) const {
  const auto pidText = ReadTextFile(PidPath(), 64);
  if (!pidText) return std::nullopt;
  // The file is the number and a line end, as Start writes it; anything else names no process.
  std::string_view number(*pidText);
  if (number.ends_with('\n')) number.remove_suffix(1);
  const std::optional<int> read = WholeNumber<int>(number);
  // 0, negative ids and 1 are refused, so a damaged file can never name init or a whole process
  // group to kill().
  if (!read || *read <= 1) return std::nullopt;
  const int pid = *read;
  const auto cmdline = ReadTextFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (!cmdline) return std::nullopt;
  const auto args = SplitNul(*cmdline);
  // Exactly the two arguments Start passes to StartDetached, so a reused id running anything else
  // does not count.
  if (args.size() != 2 || args[0] != record.path || args[1] != "run") return std::nullopt;
  // A process that has exited but is not reaped yet is no longer the service.
  const auto stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The name in /proc/<pid>/stat may itself hold ')', so the last one is searched: in "12 (a) b) Z
  // ..." the state 'Z' sits two characters after it.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z') {
    return std::nullopt;
  }
  return pid;
}

Result CProcessServiceControl::Install(const std::string& programPath) {
  // Any valid record blocks a second install; a new service starts as Demand.
  if (ReadRecord()) return Result::Fail("The specified service already exists.", EEXIST);
  return WriteRecord({programPath, EStartType::Demand});
}

Result CProcessServiceControl::SetProgramPath(const std::string& programPath) {
  auto record = ReadRecord();
  if (!record) return NotInstalled();
  record->path = programPath;
  return WriteRecord(*record);
}

// The record is removed only after Stop succeeds, so a service that would not stop stays under
// control.
Result CProcessServiceControl::Remove() {
  if (!ReadRecord()) return NotInstalled();
  if (auto stopped = Stop(); !stopped.ok()) return stopped;
  return RemoveFile(ConfigPath());
}

Result CProcessServiceControl::Start() {
  const auto record = ReadRecord();
  if (!record) return NotInstalled();
  if (RunningPid(*record)) {
    return Result::Fail("An instance of the service is already running.", EALREADY);
  }
  if (auto made = MakeFolders(config_.runDir); !made.ok()) return made;
  // StartDetached reports the pid of the `run` process itself, not of an intermediate one, so the
  // pid file names what RunningPid checks.
  const SDetachedStart started = StartDetached({record->path, "run"});
  if (!started.result.ok()) return started.result;
  return WriteFileAtomic(PidPath(), std::to_string(started.pid) + "\n", 0644);
}

Result CProcessServiceControl::Stop() {
  const auto record = ReadRecord();
  if (!record) return NotInstalled();
  const auto pid = RunningPid(*record);
  // No live instance: a stale pid file, if any, is simply removed.
  if (!pid) return RemoveFile(PidPath());
  // The pidfd is taken before the signal, so the wait below watches that exact process. ESRCH
  // means it ended between the check and the open.
  const int pidfd = PidfdOpen(*pid);
  if (pidfd < 0) {
    if (errno == ESRCH) return RemoveFile(PidPath());
    return Result::FromErrno(errno, "pidfd_open");
  }
  // ESRCH from kill means the process ended already; the pidfd then polls readable at once.
  if (kill(*pid, SIGTERM) != 0 && errno != ESRCH) {
    const int err = errno;
    ::close(pidfd);
    return Result::FromErrno(err, "kill");
  }
  pollfd p{pidfd, POLLIN, 0};
  int ready = -1;
  do {
    // Each retry after EINTR waits the full stopWait again.
    ready = poll(&p, 1, static_cast<int>(config_.stopWait.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  // On a timeout, or a poll error other than EINTR, the pid file is kept so a later Stop or
  // QueryState still finds the process.
  if (ready <= 0) {
    return Result::Fail("The service did not stop in time.", ETIMEDOUT);
  }
  return RemoveFile(PidPath());
}

Result CProcessServiceControl::SetStartType(EStartType type) {
  auto record = ReadRecord();
  if (!record) return NotInstalled();
  record->start = type;
  return WriteRecord(*record);
}

EServiceState CProcessServiceControl::QueryState() {
  const auto record = ReadRecord();
  if (!record) return EServiceState::Unknown;
  // Unknown only when there is no valid record; an installed service is Running or Stopped.
  return RunningPid(*record) ? EServiceState::Running : EServiceState::Stopped;
}

}  // namespace Platform
